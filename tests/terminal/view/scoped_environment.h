#pragma once
// The environment a Qt application (and the programs a test starts) reads at start, set for
// one test and restored after.
#include <QByteArray>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brisel::testing {

class ScopedEnvironment {
public:
    void set(const char* name, const QByteArray& value) {
        saved_.emplace_back(name, qEnvironmentVariableIsSet(name)
                                      ? std::optional<QByteArray>(qgetenv(name))
                                      : std::nullopt);
        qputenv(name, value);
    }
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                qputenv(it->first, *it->second);
            } else {
                qunsetenv(it->first);
            }
        }
    }

    /// What a Qt application needs for real keys on `display`: Qt's xcb platform there, dead
    /// keys and compose sequences through Qt's own compose context, a UTF-8 locale.
    void setRealKeyDisplay(const std::string& display) {
        set("DISPLAY", QByteArray::fromStdString(display));
        set("QT_QPA_PLATFORM", "xcb");
        set("QT_IM_MODULE", "compose");
        set("LC_ALL", "C.UTF-8");
    }

private:
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
};

} // namespace brisel::testing
