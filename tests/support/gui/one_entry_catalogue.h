#pragma once

// A translation catalogue of one entry, for tests that check a text is
// looked up under its string ID and context rather than written in place.

#include <QString>
#include <QTranslator>

#include <string>

namespace halvo::test::gui {

// `id` of `context` reads as `text`; every other lookup finds nothing.
class OneEntryCatalogue : public QTranslator {
public:
    OneEntryCatalogue(const char* context, const char* id, const QString& text)
        : context_(context), id_(id), text_(text) {}
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override {
        return context_ == context && id_ == source ? text_ : QString();
    }

private:
    const std::string context_;
    const std::string id_;
    const QString text_;
};

}  // namespace halvo::test::gui
