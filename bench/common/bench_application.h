#pragma once
// The one QApplication of a benchmark program, made on its first use and kept until the program
// ends, with the argument list that Qt keeps pointing into. Threads: the main thread.
#include <QApplication>
#include <QtGlobal>
#include <string>

namespace nerim::bench {

// What a benchmark runs on when no display is set: Qt's offscreen platform, or the platform Qt
// picks (a GL benchmark needs a real display).
enum class WithoutDisplay { offscreen, asGiven };

inline QApplication& benchApplication(const char* name,
                                      WithoutDisplay withoutDisplay = WithoutDisplay::asGiven) {
    static std::string program = name;
    static int argc = 1;
    static char* argv[] = {program.data(), nullptr};
    if (withoutDisplay == WithoutDisplay::offscreen && qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static QApplication application(argc, argv);
    return application;
}

} // namespace nerim::bench
