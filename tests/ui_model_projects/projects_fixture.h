/*
 * Runs a host workspace that saves its remote projects to a JSON file, and lets a test compare
 * what the workspace holds with what reached the disk. The live state is fetched through read();
 * the saved state is parsed afresh from the file by stored(). SetUp prepares the store and the
 * write counter, after which a test calls openOfflineHost, because the helpers other than writes()
 * use the workspace. Comparing writes() before and after a step shows whether that step saved.
 */
#pragma once

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <core/platform/user_defaults.h>
#include <support/file_replacements.h>
#include <ui/files/model/nerim_remote_project_store.h>
#include <ui/files/model/remote_project_json.h>

#include "../ui_files_text/text_cache_fixture.h"

namespace nerim::testing {

// A host workspace with the real text cache and its remote projects in a user-defaults file of
// its own, read back from disk after each step.
class ProjectsFixture : public TextCacheFixture {
protected:
    void SetUp() override {
        TextCacheFixture::SetUp();
        projectsFile = knownHostsFile.parent_path() / "projects" / "defaults.json";
        std::filesystem::create_directories(projectsFile.parent_path());
        projectDefaults = std::make_shared<UserDefaults>(projectsFile);
        projectStore = std::make_shared<NerimRemoteProjectStore>(projectDefaults);
        replacements = std::make_unique<test::FileReplacements>(projectsFile);
        // A failure here ends only this SetUp: a derived one still runs on, and GoogleTest then
        // skips the test body.
        ASSERT_TRUE(replacements->watching());
    }
    void TearDown() override {
        // Null when no workspace was opened or when the test has destroyed it itself.
        if (workspace) {
            onMain([this] { return workspace->disconnect(); });
            // Its browsers, timer and tasks belong to the main thread.
            read([this] { workspace.reset(); });
        }
        TextCacheFixture::TearDown();
    }

    // A workspace whose host is never connected.
    void openOfflineHost() {
        makeCache();
        makeWorkspace(false);
    }

    // The snapshot as the file on disk holds it.
    nlohmann::json storedJSON() const {
        std::ifstream in(projectsFile);
        if (!in) {
            return nullptr;
        }
        // With exceptions off, malformed text gives a discarded value, which is_object() rejects
        // below, so it reads as nothing stored.
        auto all = nlohmann::json::parse(in, nullptr, false);
        const auto key = NerimRemoteProjectStore::key(workspace->id());
        if (!all.is_object() || !all.contains(key)) {
            return nullptr;
        }
        return all[key];
    }
    std::optional<NerimRemoteWorkspaceSnapshot> stored() const {
        auto json = storedJSON();
        if (json.is_null()) {
            return std::nullopt;
        }
        return decodeRemoteSnapshot(json).snapshot;
    }
    std::size_t writes() { return replacements->count(); }

    // Returns by value, so an operation that yields a reference hands the test a copy.
    template <class F>
    auto on(F operation) {
        return read([this, operation]() mutable { return operation(*workspace); });
    }
    std::vector<NerimRemoteProjectState> projects() {
        return read([this] { return workspace->remoteProjects(); });
    }
    NerimRemoteProjectState project(const UUID& id) {
        for (auto& project : projects()) {
            if (project.id == id) {
                return project;
            }
        }
        // The failure is not fatal: the caller goes on with a default state.
        ADD_FAILURE() << "no project " << id.lowercaseString();
        return {};
    }
    std::optional<UUID> selected() {
        return read([this] { return workspace->selectedRemoteProjectID(); });
    }
    std::set<UUID> hidden() {
        return read([this] { return workspace->hiddenRemoteProjectIDs(); });
    }
    // Opens the roots in order; returns their ids.
    std::vector<UUID> openProjects(const std::vector<std::string>& roots) {
        std::vector<UUID> ids;
        for (const auto& root : roots) {
            // The empty name makes the workspace name the project after its root; the last root
            // opened ends up selected.
            ids.push_back(
                on([root](NerimHostWorkspace& w) { return w.openRemoteProject(root, ""); }));
        }
        return ids;
    }

    std::filesystem::path projectsFile;
    std::shared_ptr<UserDefaults> projectDefaults;
    std::unique_ptr<test::FileReplacements> replacements;
};

} // namespace nerim::testing
