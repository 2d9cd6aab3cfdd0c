/*
 * Tests the port scan against a made-up device tree and then against the running machine. The
 * fixture builds dev and sys folders in a scratch folder, the tests fill them with nodes, UART
 * type files and by-id links, and scanSerialPorts gets both roots as arguments. The last test
 * calls it without arguments and checks the rules on whatever ports it finds.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <core/serial/serial_port_scan.h>
#include <support/scratch_folder.h>

namespace nerim {
namespace {

namespace fs = std::filesystem;

// A made-up /dev and /sys in a private folder; nodes are plain files, as nothing opens them.
class PortTree : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty root would make dev() and sys() relative paths, so the fatal check stops before
        // folders are created in the working directory.
        ASSERT_FALSE(root_.empty());
        fs::create_directories(dev());
        fs::create_directories(sys());
    }

    fs::path dev() const { return root_ / "dev"; }
    fs::path sys() const { return root_ / "sys"; }

    // The temporary stream closes at the end of the statement, so the node exists before the scan
    // runs.
    void node(const std::string& name) { std::ofstream(dev() / name).put('\0'); }
    void uartType(const std::string& name, const std::string& type) {
        fs::create_directories(sys() / "class" / "tty" / name);
        std::ofstream(sys() / "class" / "tty" / name / "type") << type << "\n";
    }
    // The target is stored as given and resolves from the by-id folder, so "../../ttyUSB9" climbs
    // through serial to dev.
    void byId(const std::string& name, const std::string& target) {
        fs::create_directories(dev() / "serial" / "by-id");
        fs::create_symlink(target, dev() / "serial" / "by-id" / name);
    }
    std::string path(const std::string& relative) const { return (dev() / relative).string(); }

    // Must stay declared before root_, which is initialized from it.
    test::ScratchFolder scratch_{"nerim-ports"};
    const fs::path root_ = scratch_.path();
};

TEST_F(PortTree, ListsAdaptersRealUartsAndByIdNamesInCollationOrder) {
    for (auto name : {"ttyUSB9", "ttyUSB10", "ttyACM0", "ttyS0", "ttyS1", "ttyS2", "ttyprintk",
                      "tty0", "ttyAMA0", "cu.usbserial-1", "null"}) {
        node(name);
    }
    uartType("ttyS0", "4");
    uartType("ttyS1", "0"); // a ttyS node without a UART
    // ttyS2 has no type file: nothing says it is a UART.
    byId("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB9");

    // ttyUSB9 appears only under its by-id name, not twice. ttyS1 is dropped for type 0 and ttyS2
    // for its missing type, while ttyS0 stays with type 4.
    EXPECT_EQ(
        scanSerialPorts(dev(), sys()),
        (std::vector<std::string>{path("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"),
                                  path("ttyACM0"), path("ttyS0"), path("ttyUSB10")}));
}

TEST_F(PortTree, DigitRunsCompareByValueAndCaseIsIgnored) {
    for (auto name : {"ttyACM10", "ttyACM2", "ttyUSB0", "ttyUSB1"}) {
        node(name);
    }
    byId("usb-Zeta_Board-if00", "../../ttyUSB0");
    byId("usb-alpha_board-if00", "../../ttyUSB1");
    // By bytes "Zeta" would come before "alpha" and "ttyACM10" before "ttyACM2"; the expected
    // order is the reverse in both pairs.
    EXPECT_EQ(scanSerialPorts(dev(), sys()),
              (std::vector<std::string>{path("serial/by-id/usb-alpha_board-if00"),
                                        path("serial/by-id/usb-Zeta_Board-if00"), path("ttyACM2"),
                                        path("ttyACM10")}));
}

TEST_F(PortTree, ADirectoryThatCannotBeListedGivesNothing) {
    node("ttyUSB0");
    EXPECT_TRUE(scanSerialPorts(root_ / "missing", sys()).empty());
    EXPECT_TRUE(scanSerialPorts(dev() / "ttyUSB0", sys()).empty()); // a file, not a folder
    // A missing /sys only hides ttyS nodes; a missing by-id folder hides nothing.
    node("ttyS0");
    EXPECT_EQ(scanSerialPorts(dev(), root_ / "missing"),
              (std::vector<std::string>{path("ttyUSB0")}));
}

// On a machine without serial ports the loop body does not run and the test passes.
TEST(PortScanTest, ThisMachineListsOnlySerialNodes) {
    for (const auto& port : scanSerialPorts()) {
        const bool serial = port.starts_with("/dev/ttyUSB") || port.starts_with("/dev/ttyACM") ||
                            port.starts_with("/dev/ttyS") || port.starts_with("/dev/serial/by-id/");
        EXPECT_TRUE(serial) << port;
        if (port.starts_with("/dev/ttyS")) {
            // Dropping the five characters of "/dev/" turns "/dev/ttyS0" into "ttyS0", the name of
            // its sysfs folder.
            std::ifstream type("/sys/class/tty/" + port.substr(5) + "/type");
            int value = 0;
            EXPECT_TRUE(type >> value) << port;
            EXPECT_NE(value, 0) << port;
        }
    }
}

} // namespace
} // namespace nerim
