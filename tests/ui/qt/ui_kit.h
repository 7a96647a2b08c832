// Shared pieces of the window tests: real windows on the offscreen platform, the real
// worker, the simulated logger, and a user who answers the modal dialogs.
#pragma once

#include "common/recorder.h"
#include "common/run_settings.h"
#include "common/settings_home.h"
#include "common/temp_dir.h"
#include "uCommThread.h"
#include "uFWVersions.h"
#include "uFormToolsQt.h"
#include "uFormsQt.h"
#include "uInfo.h"
#include "uInfoQt.h"
#include "uInitForms.h"
#include "uKorvexCommThread.h"
#include "uMain.h"
#include "uMainQt.h"
#include "uMessage.h"
#include "uMessageQt.h"
#include "uProtocol.h"
#include "uProtocolQt.h"
#include "uRunSettings.h"
#include "uSimLogger.h"
#include "uWinTools1V4.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Readable values in the tests' failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '{' << list.join(" | ").toStdString() << '}';
}
inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << r.left() << ',' << r.top() << ' ' << r.width() << 'x' << r.height();
}
inline void PrintTo(const QPoint& p, std::ostream* os) {
    *os << p.x() << ',' << p.y();
}

namespace ui_test {

// Handles events until pred holds; false on time-out.
inline bool waitUntil(const std::function<bool()>& pred, int nTimeoutMs = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline void processEvents() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// What a modal dialog showed while it was open.
struct TSeen {
    QString sKind; // "question", "message", "error", "overview", "file"
    QString sTitle;
    QString sText;
    QStringList buttons;
    QString sDefault; // a question's default button
    QRect frame;
    std::vector<QStringList> rows; // overview
};

// Plays the user in front of the modal dialogs: answers questions from a queue ("Yes"
// or "No", or "Return": the key, to where the focus is; "No" when the queue is empty), picks files from a
// queue (cancels when it is empty), presses "OK" everywhere else, and records what each dialog showed.
class TUser {
  public:
    TUser() {
        gModalHook = [this](QDialog& dialog) { handle(dialog); };
    }
    ~TUser() { gModalHook = nullptr; }
    TUser(const TUser&) = delete;
    TUser& operator=(const TUser&) = delete;

    std::deque<QString> answers;
    std::deque<QString> files;
    std::vector<TSeen> seen;

    int count(const QString& sKind) const {
        int n = 0;
        for (const TSeen& s : seen)
            n += s.sKind == sKind ? 1 : 0;
        return n;
    }
    const TSeen* last(const QString& sKind) const {
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            if (it->sKind == sKind)
                return &*it;
        return nullptr;
    }

  private:
    void handle(QDialog& dialog) {
        TSeen s;
        s.sTitle = dialog.windowTitle();
        s.frame = dialog.frameGeometry();
        if (auto* pBox = qobject_cast<QMessageBox*>(&dialog)) {
            s.sText = pBox->text();
            for (QAbstractButton* pButton : pBox->buttons())
                s.buttons << pButton->text();
            s.sKind = pBox->icon() == QMessageBox::Question ? "question" : "error";
            if (pBox->defaultButton() != nullptr)
                s.sDefault = pBox->defaultButton()->text();
            QString sAnswer = "No";
            if (s.sKind == "question" && !answers.empty()) {
                sAnswer = answers.front();
                answers.pop_front();
            }
            seen.push_back(s);
            if (sAnswer == "Return") {
                QWidget* pFocus = pBox->focusWidget() != nullptr ? pBox->focusWidget() : pBox;
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
                QCoreApplication::sendEvent(pFocus, &press);
                QCoreApplication::sendEvent(pFocus, &release);
                if (pBox->clickedButton() == nullptr)
                    pBox->reject(); // Return pressed nothing
                return;
            }
            for (QAbstractButton* pButton : pBox->buttons()) {
                if (pButton->text() == sAnswer || s.buttons.size() == 1) {
                    pButton->click();
                    return;
                }
            }
            pBox->reject();
        } else if (auto* pMsg = qobject_cast<TQtMessage*>(&dialog)) {
            s.sKind = "message";
            s.sText = pMsg->Memo1->toPlainText();
            s.buttons << pMsg->Button1->text();
            seen.push_back(s);
            pMsg->Button1->click();
        } else if (auto* pInfo = qobject_cast<TQtInfo*>(&dialog)) {
            s.sKind = "overview";
            for (int i = 0; i < pInfo->ListView1->topLevelItemCount(); ++i) {
                QStringList row;
                for (int c = 0; c < pInfo->ListView1->columnCount(); ++c)
                    row << pInfo->ListView1->topLevelItem(i)->text(c);
                s.rows.push_back(row);
            }
            seen.push_back(s);
            pInfo->Button1->click();
        } else if (auto* pFile = qobject_cast<QFileDialog*>(&dialog)) {
            s.sKind = "file";
            seen.push_back(s);
            if (files.empty()) {
                pFile->reject();
                return;
            }
            // Typed into the file name box, as a user may do.
            auto* pName = pFile->findChild<QLineEdit*>("fileNameEdit");
            if (pName == nullptr) {
                pFile->reject();
                return;
            }
            pName->setText(files.front());
            files.pop_front();
            static_cast<QDialog*>(pFile)->accept(); // public as the dialog's slot
        } else {
            s.sKind = "other";
            seen.push_back(s);
            dialog.reject();
        }
    }
};

// The report's lines: those its window shows and those waiting for the next batch.
inline QStringList reportLines() {
    QStringList lines = qtProtocol->lines();
    for (const std::string& sLine : frmProtocol->pendingLines())
        lines << QString::fromStdString(sLine);
    return lines;
}

// The report's texts without their time stamps.
inline QStringList reportTexts() {
    QStringList texts;
    for (const QString& sLine : reportLines())
        texts << sLine.mid(12); // "hh-nn-ss -> "
    return texts;
}

// A fixture with a temporary settings home, no command-line options and an empty port
// list; start() creates the windows as the program does.
class TUiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gCommThreadClass = &TKorvexCommThread::Create;
        ASSERT_TRUE(FConfigHome.made());
        FsConfigHome = FConfigHome.str();
        ::setenv("XDG_CONFIG_HOME", FsConfigHome.c_str(), 1);
        TfrmMain::gPortSource = [](std::vector<std::string>& ports) { ports.clear(); };
    }

    void TearDown() override {
        stop();
        FUser.reset();
        setParamArgs({});
    }

    // The internal-mode setting of the current user; nullptr: none.
    void setIntern(const char* sValue) { writeInternSetting(FsConfigHome, sValue); }

    // Ends what runs and closes the windows, as the end of the program does.
    void stop() {
        if (frmMain == nullptr)
            return;
        gbCancel = true;
        EXPECT_TRUE(waitUntil([] { return gnWorkersAlive.load() == 0; }, 20000));
        processEvents();
        destroyWindows();
        resetRunSettings();
    }

    // Starts as the program does: options, main window, secondary windows, first idle.
    void start(const std::vector<std::string>& args = {}) {
        setParamArgs(args);
        createWindows();
        qtMain->show();
        processEvents();
    }

    // Internal mode with the file functions, so "Update" asks nothing.
    void startInternal(const std::vector<std::string>& extra = {}) {
        setIntern("7149");
        std::vector<std::string> args = {"f:+"};
        args.insert(args.end(), extra.begin(), extra.end());
        start(args);
    }

    void setPort(const std::string& sPort) { qtMain->cbxPort->setEditText(QString::fromStdString(sPort)); }

    bool waitIdle(int nTimeoutMs = 60000) {
        return waitUntil([] { return !frmMain->isRunning() && gnWorkersAlive.load() == 0; }, nTimeoutMs);
    }

    TUser& user() { return *FUser; }

    // The fixed pauses run 20 times faster; the test with real timings sets 1.
    TRunSettingsScope FSettings{20};
    std::unique_ptr<TUser> FUser = std::make_unique<TUser>();
    TTempDir FConfigHome{"korvex-ui"};
    std::string FsConfigHome;
};

} // namespace ui_test
