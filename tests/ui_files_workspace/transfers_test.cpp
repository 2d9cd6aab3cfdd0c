/*
 * Tests whole-file uploads and downloads through the workspace against a test server whose
 * handlers can be replaced by command. An upload is a begin, chunks and a commit; a download first
 * obtains a descriptor and then reads chunks into a partial file beside the destination. The
 * helpers of the two fixture classes run one transfer to its end and return its outcome as text,
 * and the requests the server recorded show which steps were taken. Those records grow throughout
 * a test, so loops note the count before each case.
 */
#include <fstream>

#include <sys/stat.h>

#include "files_fixture.h"

namespace nerim::testing {
namespace {

using C = v1::Request;
using RemoteUpload = NerimFilesFixture;
using RemoteDownload = NerimFilesFixture;
using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

constexpr std::size_t MiB = 1'048'576; // NOLINT(readability-identifier-naming): the unit's name

// The committed offset is the number of bytes the server claims to hold. The same message serves
// as the answer to a begin and to a chunk.
v1::Response uploadStatus(std::uint64_t committed, const std::string& state = "open") {
    v1::Response response;
    response.mutable_upload_status()->set_committed_offset(committed);
    response.mutable_upload_status()->set_state(state);
    return response;
}

// Uploads go to the server's root with overwrite off, so each upload within one test needs a file
// name of its own.
class Uploads : public NerimFilesFixture {
protected:
    std::string upload(const std::filesystem::path& file, Progress* progress = nullptr) {
        auto reports = std::make_shared<Progress>();
        auto result = outcome([this, file, reports] {
            return workspace->uploadFile(file, "/", false,
                                         [reports](std::uint64_t done, std::uint64_t total) {
                                             reports->emplace_back(done, total);
                                         });
        });
        // The reports are handed over whatever the outcome was, so a failed upload can be examined
        // too.
        if (progress) {
            *progress = read([reports] { return *reports; });
        }
        return result;
    }
    std::vector<std::size_t> chunkSizes() const {
        std::vector<std::size_t> sizes;
        for (const auto& request : requestsFor(C::kWriteFileChunk)) {
            // A chunk that states an uncompressed size counts by that, since its data may be
            // shorter than the piece of the file it carries. Zero is the value of a field that was
            // not set, and then the data itself is measured.
            sizes.push_back(request.write_file_chunk().uncompressed_size() != 0
                                ? request.write_file_chunk().uncompressed_size()
                                : request.write_file_chunk().data().size());
        }
        return sizes;
    }
};

// An empty file: begin, progress (0, 0), no chunk, commit.
TEST_F(Uploads, EmptyFileBeginsAndCommitsWithoutAChunk) {
    writeFile(local / "empty", "");
    Progress progress;
    EXPECT_EQ(upload(local / "empty", &progress), "ok");
    // Exactly one report is expected, so a caller's progress display hears of an empty file as
    // well.
    EXPECT_EQ(progress, (Progress{{0, 0}}));
    EXPECT_TRUE(requestsFor(C::kWriteFileChunk).empty());
    EXPECT_EQ(requestsFor(C::kCommitUpload).size(), 1u);
    EXPECT_EQ(fileContent(remote("empty")), "");
}

// A server that offers 4 MiB still gets chunks of 1 MiB; the file arrives whole.
TEST_F(Uploads, ChunksAreCappedAtOneMebibyte) {
    auto original = server->handler(C::kFileCapabilities);
    server->registerHandler(C::kFileCapabilities, [](RequestContext& context) {
        v1::Response response;
        auto& capabilities = *response.mutable_file_capabilities();
        capabilities.set_version(1);
        // The offer is larger than the whole file below, so a client that followed it would send a
        // single chunk.
        capabilities.set_max_chunk_size(4 * MiB);
        capabilities.set_resumable_uploads(true);
        capabilities.set_atomic_upload_commit(true);
        capabilities.set_chunk_sha256(true);
        context.reply(std::move(response));
    });
    // This is 2,621,440 bytes, or two and a half MiB: two full chunks and a last one of 524,288
    // bytes.
    const auto bytes = patternBytes(5 * MiB / 2);
    writeFile(local / "big.bin", bytes);
    Progress progress;
    EXPECT_EQ(upload(local / "big.bin", &progress), "ok");
    EXPECT_EQ(chunkSizes(), (std::vector<std::size_t>{MiB, MiB, MiB / 2}));
    EXPECT_EQ(progress.back(),
              (std::pair<std::uint64_t, std::uint64_t>{bytes.size(), bytes.size()}));
    EXPECT_TRUE(fileContent(remote("big.bin")) == bytes);
}

// A file that shrinks once the upload has begun fails with localFileChanged.
TEST_F(Uploads, FileThatShrinksDuringTheUploadFails) {
    const auto file = local / "shrinks.bin";
    writeFile(file, patternBytes(3 * MiB));
    auto original = server->handler(C::kWriteFileChunk);
    server->registerHandler(C::kWriteFileChunk, [original, file](RequestContext& context) {
        // The first chunk to arrive cuts the file from 3 MiB to ten bytes past the first MiB, so
        // the size known at the begin can no longer be delivered. Later chunks would only set the
        // same size again.
        std::filesystem::resize_file(file, MiB + 10);
        original(context);
    });
    EXPECT_EQ(upload(file), "remote:localFileChanged");
}

// "not_found" on a write or a commit begins the same transfer again.
TEST_F(Uploads, NotFoundOnAWriteOrTheCommitBeginsAgain) {
    // The function begin may script the answer to a begin, where call counts from 1; nullopt
    // leaves the answer to the real handler. An empty function means that no begin is scripted.
    struct Case {
        const char* name;
        C::CommandCase command;
        std::function<std::optional<v1::Response>(const v1::Request&, int call)> begin;
        std::string expected;
    };
    // In the third case the second begin claims 0 bytes although the refused chunk started at 1
    // MiB, and going back that far is treated as an invalid answer. In the fourth the server
    // reports all 2 MiB as completed, so the upload succeeds without another commit.
    const std::vector<Case> cases{
        {"write, then the server holds the bytes", C::kWriteFileChunk, {}, "ok"},
        {"commit, then the server holds the bytes", C::kCommitUpload, {}, "ok"},
        {"write, then a begin below the chunk", C::kWriteFileChunk,
         [](const v1::Request&, int call) -> std::optional<v1::Response> {
             if (call == 2) {
                 return uploadStatus(0);
             }
             return std::nullopt;
         },
         "remote:invalidTransferResponse"},
        {"commit, then a begin that says completed", C::kCommitUpload,
         [](const v1::Request&, int call) -> std::optional<v1::Response> {
             if (call == 2) {
                 return uploadStatus(2 * MiB, "completed");
             }
             return std::nullopt;
         },
         "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto commitsBefore = requestsFor(C::kCommitUpload).size();
        auto refused = server->handler(c.command);
        auto begin = server->handler(C::kBeginUpload);
        auto refusals = std::make_shared<std::atomic<int>>(0);
        auto begins = std::make_shared<std::atomic<int>>(0);
        // The second chunk (or the first commit) is refused once.
        server->registerHandler(
            c.command, [refused, refusals, command = c.command](RequestContext& context) {
                // For writes only the chunk at offset 1 MiB qualifies, so the server already holds
                // the first one when the refusal comes. For commits the test ends at the first
                // half and does not look at chunk fields.
                const bool target = command == C::kCommitUpload ||
                                    context.request().write_file_chunk().offset() == MiB;
                // The counter moves only for a qualifying request, so the first chunk does not use
                // up the single refusal. When the refused request comes again the counter is 1,
                // and the real handler answers.
                if (target && refusals->fetch_add(1) == 0) {
                    context.replyError("not_found", "no such upload");
                    return;
                }
                refused(context);
            });
        auto script = c.begin;
        server->registerHandler(C::kBeginUpload, [begin, begins, script](RequestContext& context) {
            // Scripted answers are counted too, so the check for two begins holds in all four
            // cases.
            const int call = ++*begins;
            if (script) {
                if (auto reply = script(context.request(), call)) {
                    context.reply(std::move(*reply));
                    return;
                }
            }
            begin(context);
        });
        // The position in the vector gives names from "case0" to "case3". This works because the
        // loop variable is a reference into the vector and not a copy.
        const auto name = std::string("case") + std::to_string(&c - cases.data());
        const auto bytes = patternBytes(2 * MiB, static_cast<unsigned>(&c - cases.data()));
        writeFile(local / name, bytes);
        EXPECT_EQ(upload(local / name), c.expected);
        EXPECT_EQ(begins->load(), 2);
        // Content is compared only where the real server did all the work. In the scripted
        // "completed" case the one commit was refused and not repeated, so the real handler never
        // saw a commit.
        if (c.expected == "ok" && !script) {
            EXPECT_TRUE(fileContent(remote(name)) == bytes);
        }
        if (script && c.command == C::kCommitUpload) {
            EXPECT_EQ(requestsFor(C::kCommitUpload).size(), commitsBefore + 1);
        }
        // Both originals go back in place; otherwise the next case would take this case's wrappers
        // for the real handlers and wrap them again.
        server->registerHandler(c.command, refused);
        server->registerHandler(C::kBeginUpload, begin);
    }
}

// A server that answers chunks without taking any bytes is given up on after three answers.
TEST_F(Uploads, ChunksAnsweredWithoutProgressFailAfterThree) {
    server->registerHandler(C::kWriteFileChunk, [](RequestContext& context) {
        // Answering with the chunk's own offset says that nothing of it was taken: the chunk at 0
        // is answered with 0 committed bytes. The file fits in one chunk, so the three requests
        // counted below are all for the same bytes.
        context.reply(uploadStatus(context.request().write_file_chunk().offset()));
    });
    writeFile(local / "stuck.bin", patternBytes(MiB));
    EXPECT_EQ(upload(local / "stuck.bin"), "remote:invalidTransferResponse");
    EXPECT_EQ(requestsFor(C::kWriteFileChunk).size(), 3u);
}

// Getting the descriptor and downloading are separate steps here, so a test can alter the
// descriptor or prepare partial files in between. The download helper always replaces an existing
// destination.
class Downloads : public NerimFilesFixture {
protected:
    NerimDownloadDescriptor describe(const std::string& path) {
        return onMain([this, path] { return workspace->beginRemoteDownload(path); });
    }
    std::string download(NerimDownloadDescriptor descriptor, const std::filesystem::path& to,
                         Progress* progress = nullptr) {
        auto reports = std::make_shared<Progress>();
        auto result = outcome([this, descriptor, to, reports] {
            return workspace->downloadDescribedFile(
                descriptor, to, true, [reports](std::uint64_t done, std::uint64_t total) {
                    reports->emplace_back(done, total);
                });
        });
        if (progress) {
            *progress = read([reports] { return *reports; });
        }
        return result;
    }
    // Offsets of all reads since the test began, in the order recorded; a caller interested in one
    // download has to skip the earlier ones.
    std::vector<std::uint64_t> readOffsets() const {
        std::vector<std::uint64_t> offsets;
        for (const auto& request : requestsFor(C::kReadFileChunk)) {
            offsets.push_back(request.read_file_chunk().offset());
        }
        return offsets;
    }
    // The suffix is added to the full name, so "five.bin" becomes "five.bin.nerim-part". This file
    // holds the bytes received so far, and the companion below names the snapshot they belong to.
    static std::string partial(const std::filesystem::path& to) {
        return to.native() + ".nerim-part";
    }
    static std::string companion(const std::filesystem::path& to) {
        return to.native() + ".nerim-part.snapshot";
    }
};

// A partial file of the same snapshot is resumed from its length; one of another snapshot is
// started again.
TEST_F(Downloads, PartialFileResumesOnlyForItsSnapshot) {
    const auto bytes = patternBytes(5 * MiB);
    writeFile(remote("five.bin"), bytes);
    const auto descriptor = describe("/five.bin");
    for (const bool sameSnapshot : {true, false}) {
        SCOPED_TRACE(sameSnapshot ? "same snapshot" : "other snapshot");
        // Each case has its own directory, so neither finds the other's finished file or
        // leftovers.
        const auto to = local / (sameSnapshot ? "same" : "other") / "five.bin";
        std::filesystem::create_directories(to.parent_path());
        // The first 3 of 5 MiB are correct in both cases; only the companion differs. A restart in
        // the second case can therefore come only from the snapshot and not from the content.
        writeFile(partial(to), bytes.substr(0, 3 * MiB));
        writeFile(companion(to), sameSnapshot ? descriptor.snapshot : std::string(32, 'x'));
        const auto readsBefore = readOffsets().size();
        Progress progress;
        EXPECT_EQ(download(descriptor, to, &progress), "ok");
        const auto offsets = readOffsets();
        // Guards the index below: without a new read there would be no element at that position.
        ASSERT_GT(offsets.size(), readsBefore);
        // The first read of this download starts at 3,145,728 when resuming and at 0 when starting
        // again.
        EXPECT_EQ(offsets[readsBefore], sameSnapshot ? 3 * MiB : 0u);
        // The first progress report has to include the bytes already there, so a resumed download
        // starts at 3 of 5 MiB and not at zero.
        EXPECT_EQ(progress.front(),
                  (std::pair<std::uint64_t, std::uint64_t>{sameSnapshot ? 3 * MiB : 0, 5 * MiB}));
        EXPECT_TRUE(fileContent(to) == bytes);
        EXPECT_FALSE(std::filesystem::exists(partial(to)));
        EXPECT_FALSE(std::filesystem::exists(companion(to)));
    }
}

// A checksum mismatch removes the partial file, so a retry downloads again and succeeds.
TEST_F(Downloads, ChecksumMismatchLeavesNothingAndARetrySucceeds) {
    const auto bytes = patternBytes(MiB + 5);
    writeFile(remote("sum.bin"), bytes);
    auto descriptor = describe("/sum.bin");
    auto wrong = descriptor;
    // Flipping the lowest bit changes the byte whatever its value, so the checksum is sure to
    // differ while the rest of the descriptor stays valid.
    wrong.sha256[0] = static_cast<char>(wrong.sha256[0] ^ 1);
    const auto to = local / "sum.bin";
    EXPECT_EQ(download(wrong, to), "remote:checksumMismatch");
    EXPECT_FALSE(std::filesystem::exists(partial(to)));
    EXPECT_FALSE(std::filesystem::exists(companion(to)));
    EXPECT_FALSE(std::filesystem::exists(to));
    // The retry uses the same destination and the unaltered descriptor, so anything left by the
    // failed attempt would be in its way.
    EXPECT_EQ(download(descriptor, to), "ok");
    EXPECT_TRUE(fileContent(to) == bytes);
}

// Two downloads to one destination run one after the other and both leave the whole file.
TEST_F(Downloads, TwoDownloadsToOneDestinationDoNotMix) {
    // Both downloads would use the same partial file and companion, since those names depend only
    // on the destination. Writing at the same time could mix or truncate them.
    const auto bytes = patternBytes(4 * MiB + 3);
    writeFile(remote("both.bin"), bytes);
    const auto descriptor = describe("/both.bin");
    const auto to = local / "both.bin";
    auto first = std::make_shared<std::string>();
    auto second = std::make_shared<std::string>();
    auto firstDone = std::make_shared<std::atomic<bool>>(false);
    auto secondDone = std::make_shared<std::atomic<bool>>(false);
    auto run = [this, descriptor, to] {
        return workspace->downloadDescribedFile(descriptor, to, true);
    };
    // Neither start waits for its download to finish, so the second is requested while the first
    // may still be running.
    startOutcome(run, first, firstDone);
    startOutcome(run, second, secondDone);
    ASSERT_TRUE(eventually([&] { return firstDone->load() && secondDone->load(); },
                           std::chrono::seconds(30)));
    EXPECT_EQ(*first, "ok");
    EXPECT_EQ(*second, "ok");
    EXPECT_TRUE(fileContent(to) == bytes);
}

// The local file takes the remote mode without execute bits and within the umask; an
// existing destination is kept when replacing is off.
// Names planted beside the destination are never followed: a link or a second name of
// another file as the partial file fails the download and leaves that file as it was.
TEST_F(Downloads, APlantedPartialFileIsNeverWrittenThrough) {
    const auto bytes = patternBytes(MiB);
    writeFile(remote("planted.bin"), bytes);
    const auto descriptor = describe("/planted.bin");
    for (const bool hardLink : {false, true}) {
        SCOPED_TRACE(hardLink ? "hard link" : "symbolic link");
        const auto victim = local / (hardLink ? "victim-hard" : "victim-soft");
        writeFile(victim, "precious");
        const auto to = local / (hardLink ? "hard" : "soft") / "planted.bin";
        std::filesystem::create_directories(to.parent_path());
        // A hard link is a regular file by type and shares its content with the victim, so a check
        // for symbolic links alone would not notice it.
        if (hardLink) {
            std::filesystem::create_hard_link(victim, partial(to));
        } else {
            std::filesystem::create_symlink(victim, partial(to));
        }
        // With a matching snapshot the partial file looks like one worth resuming, which is the
        // path that would open it and write to it.
        writeFile(companion(to), descriptor.snapshot); // as if resuming
        // Any failure will do, as the two kinds of link may be refused in different ways. What
        // counts is that the victim is unchanged and no destination appears.
        EXPECT_NE(download(descriptor, to), "ok");
        EXPECT_EQ(fileContent(victim), "precious");
        EXPECT_FALSE(std::filesystem::exists(to));
    }
}

TEST_F(Downloads, ModeIsMaskedAndAnExistingDestinationIsKeptWhenNotReplacing) {
    writeFile(remote("tool.sh"), "#!/bin/sh\n");
    // All permission bits are set on the remote file, so whatever is missing locally was removed
    // by the download.
    std::filesystem::permissions(remote("tool.sh"), std::filesystem::perms::all);
    const auto descriptor = describe("/tool.sh");
    const auto to = local / "tool.sh";
    EXPECT_EQ(download(descriptor, to), "ok");
    // The umask can be read only by setting it, so it is put back at once. It belongs to the whole
    // process: a file created by another thread between the two calls would get no masking.
    const auto mask = ::umask(0);
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat(to.c_str(), &info), 0);
    // With a umask of 022, for example, the remote 0777 becomes 0644: 0666 drops the execute bits,
    // and the mask then takes write access from group and others.
    EXPECT_EQ(info.st_mode & 0777, 0666u & ~static_cast<unsigned>(mask));

    writeFile(to, "mine");
    // Called directly because the download helper always asks for replacement. The error has to be
    // the file system's "file exists", and the local content has to survive.
    EXPECT_EQ(outcome([this, descriptor, to] {
                  return workspace->downloadDescribedFile(descriptor, to, false);
              }),
              "fs:" + std::make_error_code(std::errc::file_exists).message());
    EXPECT_EQ(fileContent(to), "mine");
}

} // namespace
} // namespace nerim::testing
