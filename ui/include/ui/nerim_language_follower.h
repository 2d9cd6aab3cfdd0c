#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <vector>

#include <core/text/nerim_language_preferences.h>

namespace nerim {

// Lets widgets that live shorter than the language preference re-read their texts when the
// language changes. The preference cannot forget an observer, so one follower observes it for
// the whole window and keeps a weak hold on each widget: a widget that is gone is dropped.
// Each callback runs from the event loop after the new choice has been stored, so texts looked
// up then come back in the new language.
// Owning thread: the GUI thread; it must outlive the preference's last change.
class NerimLanguageFollower : public QObject {
public:
    explicit NerimLanguageFollower(NerimLanguagePreferences& preferences);

    // Calls `retranslate` after each language change while `widget` exists.
    void follow(QObject& widget, std::function<void()> retranslate);

private:
    struct Follower {
        QPointer<QObject> widget;
        std::function<void()> retranslate;
    };
    void languageChanged();

    std::vector<Follower> followers_;
};

} // namespace nerim
