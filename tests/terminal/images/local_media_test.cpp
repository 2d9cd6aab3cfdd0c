// Files, temporary files and shared memory, with local media on and off.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <support/temporary_folder.h>
#include <terminal/images/kitty_media.h>

#include "kitty_harness.h"

namespace brisel::testing {
namespace {

namespace fs = std::filesystem;

// An existing file is truncated, and the stream closes on return, so the bytes are in the file
// before a command names it.
void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A shared-memory object of this test, unlinked at the end if the terminal left it.
class SharedMemory {
public:
    // Named by the process and the object's address: unique among the live ones.
    explicit SharedMemory(const Bytes& bytes)
        : name_("/brisel-kitty-test-" + std::to_string(::getpid()) + "-" +
                std::to_string(reinterpret_cast<std::uintptr_t>(this))) {
        // O_EXCL makes creation fail if the name is already taken, so the test never writes into
        // an object it did not create.
        const int fd = ::shm_open(name_.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    // When the terminal has already unlinked the object this call fails, and that is ignored.
    ~SharedMemory() { ::shm_unlink(name_.c_str()); }
    // A copy would carry the same name and unlink the object a second time.
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    const std::string& name() const { return name_; }
    // Tries to open the name read-only, which neither creates nor changes the object.
    bool exists() const {
        const int fd = ::shm_open(name_.c_str(), O_RDONLY, 0);
        if (fd >= 0) {
            ::close(fd);
        }
        return fd >= 0;
    }

private:
    std::string name_;
};

// Runs each command against a harness with local media on and the test's own folder as the
// temporary directory.
class LocalMedia : public ::testing::Test {
protected:
    KittyMediaPolicy policy() const { return {KittyLocalMedia::on, folder.path().string()}; }
    // Sends the command with the path as its payload; returns the reply.
    std::string sendPath(std::string keys, const std::string& path) {
        // Paths and shared-memory names travel base64-encoded, just as pixel data does.
        h.command(keys, base64(path));
        return h.takeReplies();
    }

    nerim::test::TemporaryFolder folder;
    // Must stay declared after folder: policy() reads the folder's path while the members are
    // being initialised.
    KittyHarness h{policy()};
    // 16 bytes are exactly one 2x2 image at 4 bytes per pixel, the size that s=2,v=2 asks for when
    // no format is given.
    const Bytes pixels = ramp(16);
};

TEST_F(LocalMedia, ARegularFileIsReadAndKept) {
    const fs::path file = folder.path() / "image.rgba";
    writeFile(file, pixels);
    EXPECT_EQ(sendPath("i=1,t=f,s=2,v=2", file), "Gi=1;OK");
    // The store holds the contents, and t=f leaves the file to its owner.
    EXPECT_EQ(h.state().imagesById().at(1).payload->bytes(), pixels);
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(LocalMedia, AFifoIsRefusedAtOnce) {
    const fs::path fifo = folder.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nobody writes: an open that waited would hang here.
    EXPECT_EQ(sendPath("i=1,t=f,s=2,v=2", fifo), "Gi=1;EINVAL: bad payload");
}

TEST_F(LocalMedia, ALinkIntoProcIsRefused) {
    const fs::path link = folder.path() / "status";
    // The link itself lies in an ordinary folder, so judging the path by its text alone would let
    // it through.
    fs::create_symlink("/proc/self/status", link);
    EXPECT_EQ(sendPath("i=1,t=f,s=2,v=2", link), "Gi=1;EINVAL: bad payload");
    // /dev/zero never ends, so a read up to the end of the file would not finish.
    EXPECT_EQ(sendPath("i=1,t=f,s=2,v=2", "/dev/zero"), "Gi=1;EINVAL: bad payload");
}

TEST_F(LocalMedia, ANulInThePathOrAMissingFileIsRefused) {
    const fs::path file = folder.path() / "image.rgba";
    writeFile(file, pixels);
    // C file calls stop at the NUL and would open image.rgba, which exists and has the right size.
    // Only a check of the whole string can refuse this path.
    EXPECT_EQ(sendPath("i=1,t=f,s=2,v=2", file.string() + std::string(1, '\0') + "x"),
              "Gi=1;EINVAL: bad payload");
    EXPECT_EQ(sendPath("i=1,t=f,s=2,v=2", (folder.path() / "missing").string()),
              "Gi=1;EINVAL: bad payload");
}

TEST_F(LocalMedia, TemporaryFileWithoutTheMarkerStays) {
    const fs::path file = folder.path() / "image.rgba";
    writeFile(file, pixels);
    // The file lies in the temporary directory and has the right size; only its name lacks
    // tty-graphics-protocol. It is neither loaded nor deleted.
    EXPECT_EQ(sendPath("i=1,t=t,s=2,v=2", file), "Gi=1;EINVAL: bad payload");
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(LocalMedia, TemporaryFileWithTheMarkerIsDeletedAlsoWhenRefused) {
    const fs::path good = folder.path() / "tty-graphics-protocol-good";
    writeFile(good, pixels);
    EXPECT_EQ(sendPath("i=1,t=t,s=2,v=2", good), "Gi=1;OK");
    EXPECT_FALSE(fs::exists(good));
    const fs::path bad = folder.path() / "tty-graphics-protocol-bad";
    // One byte short of the 16 needed. The image is refused, yet the file goes, because its name
    // and place mark it as a temporary one.
    writeFile(bad, ramp(15));
    EXPECT_EQ(sendPath("i=2,t=t,s=2,v=2", bad), "Gi=2;EINVAL: bad payload");
    EXPECT_FALSE(fs::exists(bad));
}

TEST_F(LocalMedia, TemporaryFileOutsideTheTemporaryDirectoryStays) {
    // A writable folder outside every temporary prefix: the build folder, else the home folder
    // (a build below /tmp makes the first one a temporary path).
    std::optional<fs::path> outsideFolder;
    const char* home = std::getenv("HOME");
    for (const char* candidate : {".", home ? home : "."}) {
        const fs::path place = fs::absolute(candidate).lexically_normal();
        // The check takes a file path, so a made-up name is appended; no such file has to exist.
        if (!isKittyTemporaryFilePath((place / "x").string(), policy())) {
            outsideFolder = place;
            break;
        }
    }
    if (!outsideFolder) {
        GTEST_SKIP() << "no writable folder outside the temporary prefixes";
    }
    // The name carries the marker and the size is right, so the location is the only reason left
    // to refuse it.
    const fs::path outside = *outsideFolder / "tty-graphics-protocol-outside";
    writeFile(outside, pixels);
    EXPECT_EQ(sendPath("i=1,t=t,s=2,v=2", outside), "Gi=1;EINVAL: bad payload");
    EXPECT_TRUE(fs::exists(outside));
    // This file is outside the test's temporary folder, so it has to be removed by hand.
    fs::remove(outside);
}

TEST_F(LocalMedia, TemporaryDirectoryIsAWholePrefix) {
    const KittyMediaPolicy p{KittyLocalMedia::on, "/var/empty/t"};
    EXPECT_TRUE(isKittyTemporaryFilePath("/tmp/a", p));
    EXPECT_TRUE(isKittyTemporaryFilePath("/dev/shm/a", p));
    EXPECT_TRUE(isKittyTemporaryFilePath("/var/empty/t/a", p));
    // /tmpx begins with the same letters as /tmp but is another directory, so the prefix has to
    // end at a path separator. The same goes for /var/empty/tt.
    EXPECT_FALSE(isKittyTemporaryFilePath("/tmpx/a", p));
    EXPECT_FALSE(isKittyTemporaryFilePath("/var/empty/tt/a", p));
    // A relative or absent setting falls back to /tmp; an absolute one is taken as it is.
    EXPECT_EQ(KittyMediaPolicy::temporaryDirectoryFrom("relative"), "/tmp");
    EXPECT_EQ(KittyMediaPolicy::temporaryDirectoryFrom(nullptr), "/tmp");
    EXPECT_EQ(KittyMediaPolicy::temporaryDirectoryFrom("/run/t"), "/run/t");
}

TEST_F(LocalMedia, SizeAndOffsetSelectTheRange) {
    const fs::path file = folder.path() / "image.rgba";
    // The file is 4 bytes of lead, 16 of pixels and 3 of trailer, 23 in all. O=4,S=16 cuts out
    // exactly the pixels.
    Bytes padded = ramp(4);
    padded.insert(padded.end(), pixels.begin(), pixels.end());
    padded.insert(padded.end(), {9, 9, 9});
    writeFile(file, padded);
    EXPECT_EQ(sendPath("i=1,t=f,s=2,v=2,O=4,S=16", file), "Gi=1;OK");
    EXPECT_EQ(h.state().imagesById().at(1).payload->bytes(), pixels);
    // S=0 reads to the end: 19 bytes are not 2x2.
    EXPECT_EQ(sendPath("i=2,t=f,s=2,v=2,O=4,S=0", file), "Gi=2;EINVAL: bad payload");
    // O equal to the size reads nothing.
    EXPECT_EQ(sendPath("i=3,t=f,s=2,v=2,O=23", file), "Gi=3;EINVAL: bad payload");
    // O + S past 2^63: the size is capped, the read ends at the end of the file.
    EXPECT_EQ(sendPath("i=4,t=f,s=2,v=2,O=4,S=9223372036854775807", file),
              "Gi=4;EINVAL: bad payload");
    // Now the file holds just the 16 pixel bytes, so an oversized S at offset 0 still yields a
    // full image.
    writeFile(file, pixels);
    EXPECT_EQ(sendPath("i=5,t=f,s=2,v=2,O=0,S=9223372036854775807", file), "Gi=5;OK");
    // Both values are at the top of the signed 64-bit range, so their sum does not fit in it. The
    // offset lies far past the end and the read is refused.
    EXPECT_EQ(sendPath("i=6,t=f,s=2,v=2,O=9223372036854775807,S=9223372036854775807", file),
              "Gi=6;EINVAL: bad payload");
    // A negative offset is refused as well, not treated as 0.
    EXPECT_EQ(sendPath("i=7,t=f,s=2,v=2,O=-1", file), "Gi=7;EINVAL: bad payload");
}

TEST_F(LocalMedia, SharedMemoryRawPixelsAtAnOffset) {
    // 5 + 16 + 3 = 24 bytes. No S is given, and the 3 trailing bytes do no harm: the length of raw
    // pixels in shared memory comes from s and v.
    Bytes bytes = ramp(5);
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    bytes.insert(bytes.end(), {1, 2, 3});
    SharedMemory shm(bytes);
    EXPECT_EQ(sendPath("i=1,t=s,s=2,v=2,O=5", shm.name()), "Gi=1;OK");
    EXPECT_EQ(h.state().imagesById().at(1).payload->bytes(), pixels);
    // A successful read also removes the object, unlike a regular file sent with t=f.
    EXPECT_FALSE(shm.exists());
}

// A program could otherwise remove any shared-memory object of the user by naming it.
TEST_F(LocalMedia, SharedMemoryFailingItsChecksIsLeftInPlace) {
    // 10 bytes cannot hold the 16 that a 2x2 image needs.
    SharedMemory shm(ramp(10));
    EXPECT_EQ(sendPath("i=1,t=s,s=2,v=2", shm.name()), "Gi=1;EINVAL: bad payload");
    EXPECT_TRUE(shm.exists());
    SharedMemory offset(ramp(16));
    // The object is large enough, but the offset is the largest signed 64-bit value: adding 16 to
    // it would overflow, so the range check has to cope with that.
    EXPECT_EQ(sendPath("i=2,t=s,s=2,v=2,O=9223372036854775807", offset.name()),
              "Gi=2;EINVAL: bad payload");
    EXPECT_TRUE(offset.exists());
}

// Whatever stops a read, the reply is the same: no file's existence, kind, readability or size
// shows through it.
TEST_F(LocalMedia, EveryRefusedReadGivesTheSameAnswer) {
    const fs::path small = folder.path() / "small";
    // 3 bytes are too few for 2x2 pixels and are no PNG either, so this file fails under all three
    // sets of keys.
    writeFile(small, ramp(3));
    const fs::path unreadable = folder.path() / "unreadable";
    writeFile(unreadable, pixels);
    fs::permissions(unreadable, fs::perms::none);
    const fs::path directory = folder.path() / "directory";
    fs::create_directory(directory);
    const std::string paths[] = {(folder.path() / "missing").string(),
                                 small.string(),
                                 unreadable.string(),
                                 directory.string(),
                                 "/etc/shadow",
                                 "/proc/self/environ",
                                 "/root/.ssh/id_rsa"};
    for (const std::string& path : paths) {
        // A regular file and a temporary file with raw pixels, then a regular file as PNG, where
        // no pixel size is given to check against.
        for (const char* keys : {"i=1,t=f,s=2,v=2", "i=1,t=t,s=2,v=2", "i=1,t=f,f=100"}) {
            if (::geteuid() == 0 && path == unreadable.string()) {
                continue; // root reads it anyway
            }
            EXPECT_EQ(sendPath(keys, path), "Gi=1;EINVAL: bad payload") << path << " " << keys;
        }
    }
}

TEST_F(LocalMedia, SharedMemoryWithoutPixelSizesIsNotOpened) {
    SharedMemory shm(pixels);
    // Without s and v there is no length to expect for raw pixels, so the command fails and the
    // object stays.
    EXPECT_EQ(sendPath("i=1,t=s", shm.name()), "Gi=1;EINVAL: bad payload");
    EXPECT_TRUE(shm.exists());
    // As a C string this is the name of the existing object, which has the right size, so the
    // trailing NUL must be noticed before the name is used.
    EXPECT_EQ(sendPath("i=1,t=s,s=2,v=2", shm.name() + std::string(1, '\0')),
              "Gi=1;EINVAL: bad payload");
    EXPECT_TRUE(shm.exists());
}

TEST_F(LocalMedia, SharedMemoryPng) {
    const fs::path png = folder.path() / "red.png";
    ASSERT_EQ(std::system(("convert -size 3x2 xc:red " + png.string()).c_str()), 0);
    std::ifstream in(png, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // For PNG data no s or v is needed. The object holds the file's bytes and nothing else.
    SharedMemory shm(bytes);
    EXPECT_EQ(sendPath("i=1,t=s,f=100", shm.name()), "Gi=1;OK");
    const auto& payload = *h.state().imagesById().at(1).payload;
    EXPECT_EQ(payload.kind(), KittyGraphicsPayload::Kind::png);
    // The PNG is stored as it was sent and not decoded on arrival.
    EXPECT_EQ(payload.bytes(), bytes);
    EXPECT_FALSE(shm.exists());
}

TEST(LocalMediaOff, FileTemporaryAndSharedMemoryAreUnsupportedAndUntouched) {
    nerim::test::TemporaryFolder folder;
    KittyHarness h; // the default policy: a program of unknown origin
    // The name carries the marker, so with local media on in this folder t=t could delete the
    // file. Here it has to survive.
    const fs::path file = folder.path() / "tty-graphics-protocol-x";
    writeFile(file, ramp(16));
    SharedMemory shm(ramp(16));
    for (const char* medium : {"f", "t"}) {
        h.command(std::string("i=1,s=2,v=2,t=") + medium, base64(file.string()));
        // The medium itself is turned down, so the answer is ENOTSUP and not the EINVAL of a
        // failed read.
        EXPECT_EQ(h.takeReplies(), "Gi=1;ENOTSUP: unsupported transmission") << medium;
    }
    h.command("i=1,s=2,v=2,t=s", base64(shm.name()));
    EXPECT_EQ(h.takeReplies(), "Gi=1;ENOTSUP: unsupported transmission");
    EXPECT_TRUE(fs::exists(file));
    // The object is still there, so the refusal came without the removal that follows a successful
    // read.
    EXPECT_TRUE(shm.exists());
    EXPECT_TRUE(h.state().imagesById().empty());
}

} // namespace
} // namespace brisel::testing
