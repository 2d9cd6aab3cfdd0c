#include <algorithm>

#include <ui/nerim_language_follower.h>

namespace nerim {

NerimLanguageFollower::NerimLanguageFollower(NerimLanguagePreferences& preferences) {
    QPointer<NerimLanguageFollower> self(this);
    preferences.observe([self](NerimAppLanguage) {
        // Observers are told before the choice is stored: look texts up on the next turn.
        if (self) {
            QMetaObject::invokeMethod(
                self.data(), [self] { self->languageChanged(); }, Qt::QueuedConnection);
        }
    });
}

void NerimLanguageFollower::follow(QObject& widget, std::function<void()> retranslate) {
    followers_.push_back({QPointer<QObject>(&widget), std::move(retranslate)});
}

void NerimLanguageFollower::languageChanged() {
    std::erase_if(followers_, [](const Follower& follower) { return follower.widget.isNull(); });
    // A callback may add followers (a sheet that rebuilds its rows): walk a copy.
    const auto current = followers_;
    for (const auto& follower : current) {
        if (follower.widget) {
            follower.retranslate();
        }
    }
}

} // namespace nerim
