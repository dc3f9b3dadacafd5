// Interface files: loading NAME.ui from the bundle, binding outlets and actions by name.
#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <map>

#include "ToolkitPrivate.h"

namespace toolkit {

namespace {

// While this is set, it takes precedence over the folder worked out from an address in the bundle.
std::string sResourcesFolder;

// Makes "save:" and "save" the same key by dropping one trailing colon. Both the caller's action
// names and the handler names in the file pass through here, so either spelling matches.
std::string ActionKey(const char* name)
{
    std::string key = name ? name : "";
    if (!key.empty() && key.back() == ':')
        key.pop_back();
    return key;
}

// "/a/b" gives "/a"; a path without a slash gives an empty string.
std::string Parent(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string LastElement(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// Holds one action at a fixed place in memory. The signal connections keep a plain pointer to it,
// so it must live as long as the CInterface that owns it.
struct CInterface::CActionSlot {
    std::function<void()> handler;
};

namespace {

// Used only while Load connects the signals; it borrows the slots and the name from the interface
// being loaded.
struct CConnectContext {
    std::map<std::string, CInterface::CActionSlot*> actions;
    const std::string* interfaceName;
};

// Every action runs through here: the slot comes first (the connection is swapped), so the
// signal's own arguments do not matter.
gboolean RunAction(gpointer data, GObject* instance)
{
    // Changes made while the toolkit is silenced do not run the action.
    if (detail::Silenced())
        return FALSE;
    // A radio cell reports both the cell turned off and the one turned on; only the latter acts.
    if (GTK_IS_RADIO_BUTTON(instance) && !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(instance)))
        return FALSE;
    // The copy keeps the function alive even if the handler lets go of the interface and the slot
    // goes with it.
    auto handler = static_cast<CInterface::CActionSlot*>(data)->handler;
    if (handler)
        handler();
    return FALSE;
}

} // namespace

// Finds the shared object that contains the address and goes from its path to the Resources folder
// beside it. Each failure gives an empty string, which Load logs.
std::string BundleResourcesFolder(const void* address)
{
    if (!sResourcesFolder.empty())
        return sResourcesFolder;
    Dl_info info{};
    if (!address || !dladdr(address, &info) || !info.dli_fname)
        return "";
    // Resolves links and relative names first, as the checks below compare the real folder names.
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved))
        return "";
    // .../NAME.plugin/Contents/Linux/NAME.so -> .../NAME.plugin/Contents/Resources
    std::string linuxFolder = Parent(resolved);
    std::string contents = Parent(linuxFolder);
    // A library outside the bundle layout is refused here, so no Resources path is made up from an
    // unrelated folder.
    if (LastElement(linuxFolder) != "Linux" || LastElement(contents) != "Contents")
        return "";
    return contents + "/Resources";
}

void SetResourcesFolder(const std::string& folder)
{
    sResourcesFolder = folder;
}

// GTK keeps its own reference to toplevel windows, so releasing the builder would not close them
// and they are destroyed one by one. The builder goes last, because its references keep the listed
// objects valid during the loop.
CInterface::~CInterface()
{
    if (!mBuilder)
        return;
    GSList* objects = gtk_builder_get_objects(GTK_BUILDER(mBuilder));
    for (GSList* item = objects; item; item = item->next) {
        if (GTK_IS_WINDOW(item->data) && !gtk_widget_get_parent(GTK_WIDGET(item->data))) {
            // Cleared before the window is destroyed, so that nothing running during the
            // destruction finds a builder that is about to go.
            detail::WindowData(GTK_WINDOW(item->data)).builder = nullptr;
            gtk_widget_destroy(GTK_WIDGET(item->data));
        }
    }
    g_slist_free(objects);
    g_object_unref(mBuilder);
}

// Builds the windows, then installs the toolkit's handlers, connects the actions and finally fills
// the outlets. It returns null if there is no name, display, folder or readable file; a missing
// action or outlet is only logged and the interface still loads.
std::shared_ptr<CInterface> CInterface::Load(const char* name, const void* addressInBundle,
                                             const std::vector<COutlet>& outlets,
                                             const std::vector<CAction>& actions)
{
    if (!name)
        return nullptr;
    // Without a display there is nothing to load into: expected on a server, so not logged. A
    // modal run of the missing window raises the toolkit exception, which callers report.
    if (!ApplicationLoad())
        return nullptr;
    std::string folder = BundleResourcesFolder(addressInBundle);
    if (folder.empty()) {
        Log("cannot load interface %s: no bundle resources folder", name);
        return nullptr;
    }
    std::string path = folder + "/" + name + ".ui";

    GtkBuilder* builder = gtk_builder_new();
    GError* error = nullptr;
    if (!gtk_builder_add_from_file(builder, path.c_str(), &error)) {
        Log("cannot load interface %s: %s", path.c_str(), error ? error->message : "unknown error");
        g_clear_error(&error);
        // Windows built before the error are the builder's to destroy.
        GSList* objects = gtk_builder_get_objects(builder);
        for (GSList* item = objects; item; item = item->next) {
            if (GTK_IS_WINDOW(item->data) && !gtk_widget_get_parent(GTK_WIDGET(item->data)))
                gtk_widget_destroy(GTK_WIDGET(item->data));
        }
        g_slist_free(objects);
        g_object_unref(builder);
        return nullptr;
    }

    std::shared_ptr<CInterface> loaded(new CInterface);
    loaded->mName = name;
    // The reference from gtk_builder_new passes to the interface, whose destructor releases it.
    loaded->mBuilder = G_OBJECT(builder);

    CConnectContext context;
    context.interfaceName = &loaded->mName;
    for (const CAction& action : actions) {
        auto slot = std::make_unique<CActionSlot>();
        slot->handler = action.handler;
        // If two actions have the same key, the later one is connected. The slot itself stays
        // where it is when its owner moves into mActions, so this pointer remains valid.
        context.actions[ActionKey(action.name)] = slot.get();
        loaded->mActions.push_back(std::move(slot));
    }

    // The layer's own handlers first, so that fields, windows and views are tracked.
    GSList* objects = gtk_builder_get_objects(builder);
    for (GSList* item = objects; item; item = item->next) {
        GObject* object = G_OBJECT(item->data);
        if (GTK_IS_ENTRY(object))
            detail::InstallField(GTK_ENTRY(object));
        if (GTK_IS_WINDOW(object)) {
            detail::InstallWindow(GTK_WINDOW(object));
            detail::CWindowData& data = detail::WindowData(GTK_WINDOW(object));
            data.builder = builder;
            data.name = name;
        }
        if (GTK_IS_DRAWING_AREA(object))
            detail::InstallView(GTK_WIDGET(object));
        if (GTK_IS_SCALE(object)) {
            // A scale's page would keep its maximum out of reach.
            detail::CSilence silence;
            // GTK limits a range's value to the maximum less the page size: with a maximum of 100
            // and a page of 10 the slider would stop at 90.
            gtk_adjustment_set_page_size(gtk_range_get_adjustment(GTK_RANGE(object)), 0);
        }
    }
    g_slist_free(objects);

    gtk_builder_connect_signals_full(
        builder,
        [](GtkBuilder*, GObject* object, const gchar* signal, const gchar* handlerName, GObject*,
           GConnectFlags, gpointer data) {
            auto* context = static_cast<CConnectContext*>(data);
            auto found = context->actions.find(ActionKey(handlerName));
            // An unknown handler name leaves just that signal unconnected; the others are still
            // processed.
            if (found == context->actions.end()) {
                Log("interface %s: no action %s", context->interfaceName->c_str(), handlerName);
                return;
            }
            CActionSlot* slot = found->second;
            std::string signalName = signal;
            if (GTK_IS_ENTRY(object) && signalName == "activate") {
                // A field's action runs when editing ends, by Enter or by leaving the field.
                detail::FieldData(GTK_ENTRY(object)).actions.push_back([slot] {
                    if (slot->handler)
                        slot->handler();
                });
            } else if (GTK_IS_WINDOW(object) && signalName == "delete-event") {
                // A window has a single delegate, so a second delete-event handler in the file
                // would replace the first, whereas a field collects its actions in a list.
                detail::WindowData(GTK_WINDOW(object)).delegate = [slot] {
                    if (slot->handler)
                        slot->handler();
                };
            } else {
                // Swapping passes the slot as the first argument and the control as the last, as
                // RunAction expects. No destroy function is given because mActions owns the slot.
                g_signal_connect_data(object, signal, G_CALLBACK(RunAction), slot, nullptr,
                                      G_CONNECT_SWAPPED);
            }
        },
        &context);

    for (const COutlet& outlet : outlets) {
        if (!outlet.object)
            continue;
        GObject* object = gtk_builder_get_object(builder, outlet.name);
        if (!object) {
            // A missing optional object is not logged, but in both cases the outlet is given null.
            if (!outlet.optional)
                Log("interface %s: no object for outlet %s", name, outlet.name);
            outlet.object->Attach(nullptr);
        } else if (!outlet.object->Attach(object)) {
            Log("interface %s: outlet %s is a %s, not a %s", name, outlet.name, G_OBJECT_TYPE_NAME(object),
                outlet.object->KindName());
        }
    }
    return loaded;
}

} // namespace toolkit
