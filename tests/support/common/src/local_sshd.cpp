/*
 * Builds a folder with keys and a configuration, starts sshd on it, and polls with real logins
 * until one succeeds. The run() that tests call is also the constructor's probe, so it needs the
 * user key and port_ to be set first.
 */
#include <chrono>
#include <fstream>
#include <thread>

#include <pwd.h>
#include <unistd.h>

#include <support/local_sshd.h>
#include <support/loopback_port.h>

namespace nerim::test {

namespace fs = std::filesystem;

LocalSSHD::LocalSSHD() {
    // The process id keeps parallel test programs apart, the clock count several objects in one
    // program.
    folder_ = fs::temp_directory_path() /
              ("nerim-sshd-" + std::to_string(::getpid()) + "-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(folder_);
    fs::permissions(folder_, fs::perms::owner_all);
    SpawnedProcess::run(
        {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (folder_ / "host").string()});
    SpawnedProcess::run(
        {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (folder_ / "user").string()});
    // The one public key is the whole list, so only the "user" key logs in.
    fs::copy_file(folder_ / "user.pub", folder_ / "authorized_keys");
    // sshd refuses to start without its privilege-separation folder, which the system's service
    // unit normally makes.
    if (::geteuid() == 0 && !fs::exists("/run/sshd")) {
        fs::create_directories("/run/sshd");
        fs::permissions("/run/sshd", fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
    }
    port_ = freeLoopbackPort(LoopbackProtocol::tcp);
    std::ofstream(folder_ / "sshd_config")
        << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << (folder_ / "host").string()
        << "\nAuthorizedKeysFile " << (folder_ / "authorized_keys").string() << "\nPidFile "
        << (folder_ / "sshd.pid").string()
        << "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
           "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\n";
    // With -D sshd stays in the foreground, so the spawned pid is the server itself and SIGTERM
    // reaches it. -e sends its log to standard error, which goes to sshd.log.
    sshd_.emplace(std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f",
                                           (folder_ / "sshd_config").string()},
                  ProcessOutput{folder_ / "sshd.log"});
    // The pauses add up to 200 x 25 ms = 5 s; the logins take their own time on top.
    for (int i = 0; i < 200 && run("true") != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

LocalSSHD::~LocalSSHD() {
    // sshd stops first, as its log and keys lie in the folder removed next.
    sshd_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

int LocalSSHD::run(const std::string& command, std::optional<std::uint16_t> port) const {
    // BatchMode makes ssh fail instead of prompting. The host key is new for each object, so it is
    // neither checked nor recorded.
    return SpawnedProcess::run(
        {"ssh", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
         "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-i", (folder_ / "user").string(),
         "-p", std::to_string(port.value_or(port_)),
         std::string(::getpwuid(::getuid())->pw_name) + "@127.0.0.1", command});
}

} // namespace nerim::test
