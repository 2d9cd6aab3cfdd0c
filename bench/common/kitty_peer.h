#pragma once
// Debian's kitty as the peer of a terminal benchmark: `--config NONE`, the given options, Mesa's
// software OpenGL (llvmpipe) on the benchmark's display.
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

namespace nerim::bench {

/// Runs `command` inside kitty and waits for kitty to end (it ends with the command); false when
/// it did not start or did not end in time.
inline bool runInKitty(const QStringList& options, const QStringList& command,
                       int timeoutMs = 300'000) {
    QProcess kitty;
    kitty.setProgram(QStringLiteral("/usr/bin/kitty"));
    kitty.setArguments(QStringList{QStringLiteral("--config"), QStringLiteral("NONE")} + options +
                       command);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
    kitty.setProcessEnvironment(environment);
    kitty.start();
    if (!kitty.waitForStarted(10'000) || !kitty.waitForFinished(timeoutMs)) {
        kitty.kill();
        kitty.waitForFinished();
        return false;
    }
    return true;
}

} // namespace nerim::bench
