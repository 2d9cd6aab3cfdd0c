#pragma once
// The find string: the term the find commands of every terminal view search for. Linux has no
// find pasteboard shared between applications, so it is one value per application, shared by
// its views (a term typed in one view's find bar is found by find next in another).
// Thread: the GUI thread.
#include <memory>
#include <optional>
#include <string>

namespace brisel {

class FindPasteboard {
public:
    const std::optional<std::string>& string() const { return string_; }
    void setString(std::string value) { string_ = std::move(value); }

    /// The running application's, made on first use and owned by the application object.
    static std::shared_ptr<FindPasteboard> application();

private:
    std::optional<std::string> string_;
};

} // namespace brisel
