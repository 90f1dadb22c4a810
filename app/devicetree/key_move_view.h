#pragma once

#include <QKeyEvent>
#include <QModelIndex>
#include <QPersistentModelIndex>
#include <functional>
#include <utility>

// A view that tells when a key (the arrows, Home, End, a typed name) moves
// its current row. Only a key is told: a mouse press moves the row too, even
// on an arrow that only opens a branch, and the view's delegate tells what a
// click means; the list's arrival or a focus-in moves it without the
// operator asking for a row.
template <typename View>
class KeyMoveView : public View {
public:
    KeyMoveView(QWidget* parent, std::function<void(const QModelIndex&)> onKeyMove)
        : View(parent), onKeyMove_(std::move(onKeyMove)) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const QPersistentModelIndex before = this->currentIndex();
        View::keyPressEvent(event);
        const QModelIndex now = this->currentIndex();
        if (now.isValid() && now != before) onKeyMove_(now);
    }

private:
    const std::function<void(const QModelIndex&)> onKeyMove_;
};
