// The remote text cache's hot paths: decoding and cutting a 5 MiB UTF-8 file and a 5 MiB
// UTF-16 file; tokenizing a 5 MiB single line of C++ and 100,000 short lines of C++; and the
// way from a finished download to the installed document, split into the blocking pool's part
// (read, decode, both disk files) and the main thread's part (install).
// Goals: each decode under 30 ms; the 5 MiB line's runs under 150 ms; the main thread's part
// of a download under 60 ms.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <ui/files/text/nerim_remote_text_cache.h>
#include <ui/files/text/nerim_remote_text_decoding.h>
#include <ui/files/text/nerim_remote_text_disk.h>
#include <ui/files/text/nerim_syntax.h>

namespace {

using namespace nerim;
namespace fs = std::filesystem;

// 5,242,880 bytes. Every input in these cases is built from this size, except for the short lines.
constexpr std::size_t fiveMiB = 5 * 1024 * 1024;

// 79 bytes including its one newline. The cases below rely on that newline coming last and on the
// comment mark near the end.
const std::string cppLine =
    "    if (value->count() > 0x1F && name != \"main\") { return f(1.5e3); } "
    "// check\n";

// Gives exactly `size` bytes: whole copies of the line, then spaces for what is left. For 5 MiB
// that is 66,365 lines (5,242,835 bytes) and 45 spaces, which form a last line without a newline.
// The loop stops before passing `size`, so the subtraction cannot wrap.
std::string cppText(std::size_t size) {
    std::string text;
    while (text.size() + cppLine.size() <= size) {
        text += cppLine;
    }
    text.append(size - text.size(), ' ');
    return text;
}

// Little-endian UTF-16 with its byte order mark. Following each byte with a zero is right for
// ASCII input only. The result has 2n + 2 bytes.
std::string utf16(const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (const char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

void decodeUTF8(benchmark::State& state) {
    const auto text = cppText(fiveMiB);
    for (auto _ : state) {
        // Keeps the result alive to the compiler, which could otherwise drop the work being timed.
        benchmark::DoNotOptimize(decodeRemoteText(text));
    }
}
BENCHMARK(decodeUTF8)->Name("decode 5 MiB UTF-8")->Unit(benchmark::kMillisecond);

void decodeUTF16(benchmark::State& state) {
    // 2,621,439 characters at two bytes each, plus the two of the byte order mark, make 5 MiB
    // exactly.
    const auto bytes = utf16(cppText(fiveMiB / 2 - 1));
    for (auto _ : state) {
        benchmark::DoNotOptimize(decodeRemoteText(bytes));
    }
}
BENCHMARK(decodeUTF16)->Name("decode 5 MiB UTF-16")->Unit(benchmark::kMillisecond);

void tokenizeLongLine(benchmark::State& state) {
    auto line = cppText(fiveMiB);
    std::replace(line.begin(), line.end(), '\n', ' ');
    // A comment mark left in would turn the rest of the joined line into one comment, and hardly
    // any tokens would be measured. Two spaces replace two slashes, so the length stays at 5 MiB.
    for (auto at = line.find("//"); at != std::string::npos; at = line.find("//", at)) {
        line.replace(at, 2, "  ");
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(tokenizeLine(line, NerimSyntaxLanguage::cpp));
    }
}
BENCHMARK(tokenizeLongLine)->Name("tokenize one 5 MiB C++ line")->Unit(benchmark::kMillisecond);

void tokenizeShortLines(benchmark::State& state) {
    // Without the newline, 78 bytes. Here the trailing comment stays in, as it ends with the line.
    const std::string_view line(cppLine.data(), cppLine.size() - 1);
    for (auto _ : state) {
        for (int i = 0; i < 100'000; ++i) {
            benchmark::DoNotOptimize(tokenizeLine(line, NerimSyntaxLanguage::cpp));
        }
    }
}
BENCHMARK(tokenizeShortLines)
    ->Name("tokenize 100,000 short C++ lines")
    ->Unit(benchmark::kMillisecond);

// A private scratch folder for the disk part.
struct Scratch {
    Scratch() {
        // The process id keeps runs at the same time out of each other's folder.
        root = fs::temp_directory_path() / ("nerim-bench-text-" + std::to_string(::getpid()));
        fs::create_directories(root);
        folders = {root / "cache" / "nerim-shell", root / "run" / "nerim-shell" / "remote-text"};
    }
    ~Scratch() {
        // With an error code, a failed removal is ignored; an exception leaving a destructor would
        // end the process.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path root;
    NerimRemoteTextFolders folders;
};

// Calls the pool's steps one after another on the benchmark's own thread, so no queueing or thread
// switch is in the figure.
void downloadToDisk(benchmark::State& state) {
    Scratch scratch;
    const auto host = UUID::random();
    const auto download = remoteTextDownloadFolder(scratch.folders) / "d";
    const auto text = cppText(fiveMiB);
    for (auto _ : state) {
        state.PauseTiming();
        // The temporary stream closes at the end of this statement, so the whole file is written
        // before the read below. Each pass needs a new file because the last step removes it.
        std::ofstream(download, std::ios::binary) << text;
        state.ResumeTiming();
        const auto bytes = readRemoteTextDownload(download);
        auto decoded = decodeRemoteText(bytes);
        NerimRemoteTextDocument document(
            decoded.lines, "v", static_cast<std::int64_t>(bytes.size()), decoded.encodingName);
        writeRemoteTextContent(scratch.folders, host, "/a.cpp", bytes);
        writeRemoteTextDiskMetadata(scratch.folders, host, "/a.cpp", document, "scope");
        removeRemoteTextDownload(download);
    }
}
BENCHMARK(downloadToDisk)
    ->Name("download to disk copy, 5 MiB (pool)")
    ->Unit(benchmark::kMillisecond);

void installDocument(benchmark::State& state) {
    // Declared before the cache, as is the scratch folder, so both outlive this function's hold on
    // it. Nothing here runs this context.
    asio::io_context io;
    Scratch scratch;
    auto cache =
        NerimRemoteTextCache::make(UUID::random(), {io.get_executor(),
                                                    std::make_shared<BlockingPool>(ThreadCount{1}),
                                                    nullptr,
                                                    {},
                                                    scratch.folders});
    const auto text = cppText(fiveMiB);
    int version = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The number makes each pass install new text under a new version. It is read here before
        // the increment below, so text and version agree: both end in 0 on the first pass.
        auto decoded = decodeRemoteText(text + std::to_string(version));
        NerimRemoteTextDocument document(decoded.lines, std::to_string(version++),
                                         static_cast<std::int64_t>(fiveMiB), decoded.encodingName);
        // Decoding and building the document stay untimed, since they belong to the pool's part
        // measured above.
        state.ResumeTiming();
        cache->install(std::move(document), "/a.cpp");
        // The timed part also covers looking up the state and asking it for one rendered line.
        cache->state("/a.cpp")->renderedLine(cppLine, 0, NerimSyntaxLanguage::cpp);
    }
}
BENCHMARK(installDocument)
    ->Name("install a 5 MiB document (main thread)")
    ->Unit(benchmark::kMillisecond);

} // namespace
