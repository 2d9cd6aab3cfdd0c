/*
 * Supplies the function that builds the window's root view from the application's services. Each
 * call makes one table of remote text caches and gives it to both the app model and the host
 * pages, so that a workspace and its files pane meet at the same cache. Objects owned elsewhere
 * are passed as shared pointers that own nothing, so the view and its tasks must end before those
 * objects do. The model also gets a function that puts together the services for one host profile.
 */
#include <map>

#include <app/nerim_root_view_factory.h>
#include <core/hosts/nerim_host_keychain_store.h>
#include <core/identity/nerim_input_recovery_store.h>
#include <core/identity/nerim_keychain.h>
#include <core/identity/secret_service_store.h>
#include <core/ssh/nerim_ssh_known_host_keys.h>
#include <ui/appearance/nerim_terminal_preferences.h>
#include <ui/files/model/nerim_remote_project_store.h>
#include <ui/files/text/nerim_remote_text_cache.h>
#include <ui/files/workspace/nerim_remote_file_access_makers.h>
#include <ui/forwarding/model/nerim_port_forwarding_model.h>
#include <ui/host_workspace/nerim_files_host_page.h>
#include <ui/host_workspace/nerim_host_pages.h>
#include <ui/model/nerim_app_model.h>
#include <ui/model/nerim_ssh_connection.h>
#include <ui/nerim_byte_count.h>
#include <ui/root/nerim_root_view.h>

namespace nerim {
namespace {

// A shared handle on an object the entry owns and that outlives the window.
template <class T>
std::shared_ptr<T> borrowed(T& object) {
    // The aliasing constructor with an empty owner: the pointer reaches the object, but its use
    // count is 0 and it never deletes anything. A weak_ptr made from it is expired from the start,
    // so code that takes one of these must not rely on lock().
    return std::shared_ptr<T>(std::shared_ptr<void>(), &object);
}

// The remote text cache of each host's workspace, made with the workspace and found again by
// that host's files pane. A cache lives as long as something holds it.
class RemoteTextCaches {
public:
    explicit RemoteTextCaches(NerimRemoteTextCache::Environment environment)
        : environment_(std::move(environment)) {}

    // An unknown host gets an empty entry from operator[], whose lock() is null, so a cache is
    // made. While someone holds that cache, a second call for the host returns the same one; after
    // the last holder has let go, the next call makes a new one. The map entry itself stays.
    std::shared_ptr<NerimRemoteTextCache> of(const UUID& host) {
        if (auto cache = caches_[host].lock()) {
            return cache;
        }
        auto cache = NerimRemoteTextCache::make(host, environment_);
        caches_[host] = cache;
        return cache;
    }

private:
    NerimRemoteTextCache::Environment environment_;
    std::map<UUID, std::weak_ptr<NerimRemoteTextCache>> caches_;
};

std::shared_ptr<RemoteTextCaches> makeTextCaches(const NerimAppServices& services) {
    // Taken out of services so that the byte formatter below refers to the localization itself and
    // not to the parameter.
    const NerimLocalization& localization = services.localization;
    return std::make_shared<RemoteTextCaches>(NerimRemoteTextCache::Environment{
        services.contexts.gui.executor(), borrowed(services.contexts.blocking),
        borrowed(services.localization),
        [&localization](std::uint64_t bytes) { return nerimByteCountText(localization, bytes); },
        NerimRemoteTextFolders::fromEnvironment()});
}

NerimHostPages makeHostPages(const NerimAppServices& services,
                             std::shared_ptr<RemoteTextCaches> caches) {
    auto& contexts = services.contexts;
    const NerimWidgetContext widgets{services.localization, services.symbols};
    auto pages = nerimForwardingHostPages(widgets);
    nerimAddDirectoryPickerPage(pages, widgets, contexts.gui.executor());
    nerimAddFilesHostPage(pages,
                          {contexts.gui.executor(), borrowed(contexts.blocking),
                           services.localization, services.symbols, contexts.defaults, nullptr},
                          [caches = std::move(caches)](const NerimHostWorkspace& workspace) {
                              // The model asks for a cache by profile.id and the page by
                              // workspace.id(); they share one only when the two ids are equal.
                              return caches->of(workspace.id());
                          });
    return pages;
}

std::shared_ptr<NerimAppModel> makeModel(const NerimAppServices& services,
                                         std::shared_ptr<RemoteTextCaches> caches) {
    auto& contexts = services.contexts;
    auto defaults = borrowed(contexts.defaults);
    auto pool = borrowed(contexts.blocking);
    auto localization = borrowed(services.localization);
    const asio::any_io_executor gui(contexts.gui.executor());
    const asio::any_io_executor core = contexts.core.executor();
    // A plain pointer into the core context, copied into each workspace's services; the context
    // must outlive them.
    const ContinuousClock* clock = &contexts.core.continuousClock();
    // This store and the connector below are made once, outside the function for workspaces, so
    // all workspaces share them.
    auto projectStore = std::make_shared<NerimRemoteProjectStore>(defaults);
    auto sshConnector = makeSSHConnector(
        NerimSSHEnvironment{core, std::make_shared<NerimSSHKnownHostKeys>(defaults), {}});

    NerimAppModelServices model;
    model.mainExecutor = gui;
    model.coreExecutor = core;
    model.defaults = defaults;
    model.blockingPool = pool;
    model.keychain = NerimKeychain::shared();
    model.hostSyncStore = std::make_shared<NerimHostKeychainStore>(
        core, std::make_shared<SecretServiceStore>(), pool, localization);
    model.localization = localization;
    // Captures by value because the function is kept in the model and runs after makeModel has
    // returned. The copies of shared pointers also keep the project store, the connector and the
    // cache table alive.
    model.workspaceServices = [=](const NerimHostProfile& profile) {
        NerimHostWorkspaceServices workspace;
        workspace.clientEnvironment = {core, clock, NerimInputRecoveryStore::shared()};
        workspace.blockingPool = pool;
        workspace.localization = localization;
        workspace.projectStore = projectStore;
        workspace.sshConnector = sshConnector;
        workspace.fileAccess = nerimRemoteFileAccessMakers();
        // The table keeps only a weak reference, so the cache needs this strong one to stay alive.
        workspace.remoteTextCache = caches->of(profile.id);
        // Copies its captures again, as it can be called after the enclosing function has
        // returned.
        workspace.makePortForwarding = [=](UUID id) -> std::shared_ptr<NerimPortForwardingControl> {
            return NerimPortForwardingModel::make(id, {gui, core, clock, defaults, localization});
        };
        return workspace;
    };
    return NerimAppModel::make(std::move(model));
}

} // namespace

// Nothing is built here: the work happens when the application calls the returned function with
// its services.
NerimRootViewFactory nerimRootViewFactory() {
    return [](const NerimAppServices& services) -> std::unique_ptr<QWidget> {
        auto& contexts = services.contexts;
        const NerimWidgetContext widgets{services.localization, services.symbols};
        auto& preferences = NerimTerminalPreferences::shared();
        // One table for both users below; with a table each, the files pane would get a different
        // cache from its workspace's.
        auto caches = makeTextCaches(services);
        NerimRootViewContext context{
            makeModel(services, caches),
            widgets,
            contexts.gui.executor(),
            contexts.core.continuousClock(),
            services.languagePreferences,
            preferences,
            borrowed(contexts.blocking),
            {},
            makeHostPages(services, caches),
            nerimLocalPages({contexts.gui, contexts.core.executor(), widgets, preferences})};
        return std::make_unique<NerimRootView>(std::move(context));
    };
}

} // namespace nerim
