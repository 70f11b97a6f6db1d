// A dialog service for tests: records every question and answers from a script, never waiting for a
// person. Unscripted questions get the cautious answer (Cancel, No, nothing chosen).
#pragma once

#include "common/Dialogs.h"

#include <deque>
#include <functional>
#include <vector>

class ScriptedDialogs : public DialogService {
public:
    DialogAnswer Ask(const DialogRequest& request, QWidget* parent) override
    {
        asked.push_back(request);
        askedBy.push_back(parent);
        if (responder) return responder(request);
        if (!answers.empty()) {
            DialogAnswer a = answers.front();
            answers.pop_front();
            return a;
        }
        DialogAnswer a;
        a.result = request.kind == DialogRequest::Kind::Message && request.buttons == MsgButtons::Ok ? MsgResult::Ok
                   : request.buttons == MsgButtons::YesNo ? MsgResult::No
                                                           : MsgResult::Cancel;
        return a;
    }

    void Answer(MsgResult r)
    {
        DialogAnswer a;
        a.result = r;
        a.accepted = r == MsgResult::Ok || r == MsgResult::Yes;
        answers.push_back(a);
    }
    void AnswerPath(const QString& path)
    {
        DialogAnswer a;
        a.result = MsgResult::Ok;
        a.accepted = true;
        a.path = path;
        answers.push_back(a);
    }

    // Texts of the message boxes asked so far, in order.
    QStringList Messages() const
    {
        QStringList out;
        for (const auto& r : asked)
            if (r.kind == DialogRequest::Kind::Message) out << r.text;
        return out;
    }

    std::vector<DialogRequest> asked;
    std::vector<QWidget*> askedBy;  // the widget each question was asked from (for comparison only)
    std::deque<DialogAnswer> answers;
    std::function<DialogAnswer(const DialogRequest&)> responder;  // overrides the queue when set
};

// Installs a fresh scripted service for the lifetime of the object.
class ScopedDialogs {
public:
    ScopedDialogs() : dialogs(std::make_shared<ScriptedDialogs>()) { previous_ = SetDialogService(dialogs); }
    ~ScopedDialogs() { SetDialogService(previous_); }
    ScriptedDialogs* operator->() { return dialogs.get(); }
    std::shared_ptr<ScriptedDialogs> dialogs;

private:
    std::shared_ptr<DialogService> previous_;
};
