/*
 * Holds the translation keys of the widget texts as compile-time C strings, all under one context.
 * A control passes kContext and one of the keys to the translation lookup; nothing here holds
 * display text or state. The keys are matched by their exact characters, so they have to agree
 * with the catalogue.
 */
#pragma once

#include <QtGlobal>

// The widget library's user texts, by string ID. Each value is the ID
// itself; a control shows QCoreApplication::translate(kContext, ID), which
// gives the ID back when no catalogue has it. The IDs spelled "ALEADY" are
// the catalogue's own spelling.
struct VazEzezORStringConstant {
    // Has to equal the context literal repeated in each entry below: this one is used for the
    // lookup at run time, the others when the strings are extracted.
    static constexpr const char* kContext = "VazEzezORStringConstant";

    // QT_TRANSLATE_NOOP yields its second argument unchanged and only marks it for Qt's lupdate
    // tool, which reads the source text; hence literals rather than kContext. The compiler does
    // not compare a literal with its member's name, so a typing slip shows only as an ID on
    // screen.
    static constexpr const char* ZIDERUZ_UI_LIST_SELECT_DIALOG_MAX = QT_TRANSLATE_NOOP("VazEzezORStringConstant", "ZIDERUZ_UI_LIST_SELECT_DIALOG_MAX");
    static constexpr const char* ZIDERUZ_UI_LIST_SELECT_DIALOG_ALL = QT_TRANSLATE_NOOP("VazEzezORStringConstant", "ZIDERUZ_UI_LIST_SELECT_DIALOG_ALL");
    static constexpr const char* ZIDERUZ_UI_LIST_SELECT_DIALOG_OK = QT_TRANSLATE_NOOP("VazEzezORStringConstant", "ZIDERUZ_UI_LIST_SELECT_DIALOG_OK");
    static constexpr const char* ZIDERUZ_UI_YEAR = QT_TRANSLATE_NOOP("VazEzezORStringConstant", "ZIDERUZ_UI_YEAR");
    static constexpr const char* ZIDERUZ_UI_MONTH = QT_TRANSLATE_NOOP("VazEzezORStringConstant", "ZIDERUZ_UI_MONTH");
    static constexpr const char* ZIDERUZ_UI_DAY = QT_TRANSLATE_NOOP("VazEzezORStringConstant", "ZIDERUZ_UI_DAY");
    static constexpr const char* ZIDERUZ_UI_HOUR = QT_TRANSLATE_NOOP("VazEzezORStringConstant", "ZIDERUZ_UI_HOUR");
    static constexpr const char* ZIDERUZ_UI_MINUTE = QT_TRANSLATE_NOOP("VazEzezORStringConstant", "ZIDERUZ_UI_MINUTE");
    static constexpr const char* ZIDERUZ_UI_SECOND = QT_TRANSLATE_NOOP("VazEzezORStringConstant", "ZIDERUZ_UI_SECOND");
    // Correcting the spelling in the literal alone would make the lookup miss its entry in the
    // catalogue.
    static constexpr const char* ZIDERUZ_UI_ALEADY_OPEN = QT_TRANSLATE_NOOP("VazEzezORStringConstant", "ZIDERUZ_UI_ALEADY_OPEN");
    static constexpr const char* ZIDERUZ_UI_ALEADY_CLOSE = QT_TRANSLATE_NOOP("VazEzezORStringConstant", "ZIDERUZ_UI_ALEADY_CLOSE");
    static constexpr const char* ZIDERUZ_UI_PASSWORD_LEVEL_STRONG = QT_TRANSLATE_NOOP("VazEzezORStringConstant", "ZIDERUZ_UI_PASSWORD_LEVEL_STRONG");
    static constexpr const char* ZIDERUZ_UI_PASSWORD_LEVEL_NORMAL = QT_TRANSLATE_NOOP("VazEzezORStringConstant", "ZIDERUZ_UI_PASSWORD_LEVEL_NORMAL");
    static constexpr const char* ZIDERUZ_UI_PASSWORD_LEVEL_WEAK = QT_TRANSLATE_NOOP("VazEzezORStringConstant", "ZIDERUZ_UI_PASSWORD_LEVEL_WEAK");
    // This key and those after it carry no ZIDERUZ_UI prefix; adding one to the literal would make
    // it a different key.
    static constexpr const char* PASSWORD_NOT_MATCH = QT_TRANSLATE_NOOP("VazEzezORStringConstant", "PASSWORD_NOT_MATCH");
    static constexpr const char* LIST_PAGE_CONTROL_SELECTED_NUM_TIPS = QT_TRANSLATE_NOOP("VazEzezORStringConstant", "LIST_PAGE_CONTROL_SELECTED_NUM_TIPS");
    static constexpr const char* LIST_PAGE_CONTROL_NUM_PERPAGE = QT_TRANSLATE_NOOP("VazEzezORStringConstant", "LIST_PAGE_CONTROL_NUM_PERPAGE");
    static constexpr const char* IP_RANGE_INDEX_TEXT = QT_TRANSLATE_NOOP("VazEzezORStringConstant", "IP_RANGE_INDEX_TEXT");
};
