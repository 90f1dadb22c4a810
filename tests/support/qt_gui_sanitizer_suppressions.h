#pragma once

// For a test program whose worker threads hand results to widgets through
// queued signals; included by exactly one of its sources (the functions
// are the sanitizers' hooks, one per program).
//
// The hand-over's locking lives in the uninstrumented Qt library: the
// thread checker does not see it, so it takes the queued call's event and
// argument copies (made on the worker, read and freed on the GUI thread)
// for races. The same holds for a callable queued with
// QMetaObject::invokeMethod (made on the worker, run and freed on the GUI
// thread) and for the shared count of a QPointer, which a destroyed object
// clears inside the library while a worker's copy still holds it. Everything
// of ours stays checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt5Core.so.5\n"
           "race:QMetaType::create\n"
           "race:QMetaCallEvent::QMetaCallEvent\n"
           "race:QCoreApplicationPrivate::sendPostedEvents\n"
           "race:invokeMethod\n"
           "race:QtSharedPointer::ExternalRefCountData\n";
}

// The offscreen platform, font and bus libraries keep one-time allocations
// for the process's life.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:libfontconfig.so\nleak:libdbus-1.so\n";
}
