// Waiting for the modal windows the code under test opens, in the tests of the archive's windows.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace qf::test {

// Runs `act` on the next modal window other than `except` as soon as it is open. A window that is
// still not open after five seconds fails the test instead of hanging it.
inline void on_next_modal_window(std::function<void(QWidget*)> act, QWidget* except = nullptr) {
    auto* timer = new QTimer;
    auto* waited = new QElapsedTimer;
    waited->start();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, waited, act, except] {
        QWidget* modal = QApplication::activeModalWidget();
        if ((modal == nullptr || modal == except || !modal->isVisible()) && waited->elapsed() < 5000) return;
        timer->stop();
        timer->deleteLater();
        delete waited;
        if (modal == nullptr || modal == except) {
            ADD_FAILURE() << "no modal window opened";
            return;
        }
        act(modal);
    });
    timer->start();
}

}  // namespace qf::test
