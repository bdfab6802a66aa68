// The web side of the shell: the web engine, one web view per window, the embedded front end on
// the "kelvaris" scheme, the page bridge, and the guards around them (navigation, permissions,
// a page process that died).
#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "crypto/secret.hpp"
#include "shell/file_drop.hpp"
#include "shell/gtk/gtk_shell.hpp"

extern "C" GResource* kelvaris_web_get_resource(void);

namespace kelvaris::shell::gtk {
namespace {

constexpr const char* kPagePrefix = "/org/kelvaris/page";
constexpr const char* kBridgeScriptPath = "/org/kelvaris/inject/bridge.js";
// Above a third of this, the page process starts giving back what it caches.
constexpr guint kPageMemoryLimitMiB = 128;

WindowRecord* record_of(gpointer data) {
    return static_cast<WindowRecord*>(data);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* record = record_of(data);
    record->shell->page_call(*record, message, reply);
    return TRUE;
}

// A text's length in UTF-16 units, read without copying it; 0 when it cannot be read.
double utf16_length(JSCValue* text) {
    JSCValue* length = jsc_value_object_get_property(text, "length");
    if (!length) return 0;
    const double units = jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
    g_object_unref(length);
    return units;
}

bool is_app_uri_c(const char* uri) {
    return uri != nullptr && is_app_uri(uri);
}

// Only the program's own pages are ever shown: every other navigation, and every new window, is
// refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* record = record_of(data);
    const char* uri = nullptr;
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            break;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            uri = webkit_uri_response_get_uri(
                webkit_response_policy_decision_get_response(WEBKIT_RESPONSE_POLICY_DECISION(decision)));
            break;
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        default:
            break;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && is_app_uri_c(uri)) {
        webkit_policy_decision_use(decision);
    } else {
        std::fprintf(stderr, "shell: window %s may not leave the program's pages\n", record->label.c_str());
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    auto* record = record_of(data);
    return record->shell->page_permission(*record, request) ? TRUE : FALSE;
}

void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* record = record_of(data);
    record->shell->page_process_ended(*record, reason);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* record = record_of(data);
    record->shell->page_loaded(*record);
}

GdkAtom uri_list_target() {
    return gdk_atom_intern_static_string("text/uri-list");
}

// The web engine asks for every kind of data the drag offers as soon as the pointer comes over
// the view; the file list is kept from what arrives.
void on_drag_data_received(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint,
                           guint time, gpointer user_data) {
    if (gtk_selection_data_get_target(data) != uri_list_target()) return;
    auto* record = record_of(user_data);
    record->shell->drag_list_received(*record, drag, data, time);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer user_data) {
    auto* record = record_of(user_data);
    record->shell->files_dropped(*record, drag, time);
    return TRUE;
}

// Waits until the page has drawn into "app" (its view, or the start-up failure), then gives the
// background it shows there: the view's own, else the body's.
constexpr const char* kFirstDrawScript = R"js(
const app = document.getElementById('app');
if (app && app.children.length === 0) {
  await new Promise((done) => {
    const watch = new MutationObserver(() => {
      if (app.children.length > 0) { watch.disconnect(); done(); }
    });
    watch.observe(app, { childList: true });
  });
}
for (const node of [app && app.firstElementChild, document.body, document.documentElement]) {
  if (!node) continue;
  const colour = getComputedStyle(node).backgroundColor;
  if (colour && colour !== 'transparent' && colour !== 'rgba(0, 0, 0, 0)') return colour;
}
return '';
)js";

// One window's wait for its first drawing; the window may be gone when it ends.
struct DrawWait {
    std::weak_ptr<GtkShell> shell;
    std::string label;
    std::uint64_t serial = 0;
};

void first_draw_done(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<DrawWait> wait(static_cast<DrawWait*>(data));
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    GdkRGBA colour{};
    bool opaque = false;
    if (value) {
        if (jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            opaque = text && gdk_rgba_parse(&colour, text) && colour.alpha >= 1.0;
            g_free(text);
        }
        g_object_unref(value);
    }
    // Whatever the script made of it (a page that failed, a load cut short), the wait is over.
    auto shell = wait->shell.lock();
    if (!shell) return;
    shell->first_draw_seen(wait->label, wait->serial, opaque ? &colour : nullptr);
}

#ifdef KELVARIS_TEST_HOOKS

// The fixed self-check of the real-window test. It runs in the page's own world, so it reaches
// the core only the way the page does, and it shows that a call without the key, one too large
// and one with a NUL inside are refused.
constexpr const char* kProbeScript = R"js(
const report = { origin: location.origin };
const answer = async (work) => { try { return { ok: await work() }; } catch (e) { return { err: String(e) }; } };
// The main view defines its self-test once it has drawn; wait for that, however slow the machine.
for (const until = Date.now() + 60000; typeof window.__kelvarisSelftest !== 'function' && Date.now() < until;)
  await new Promise((done) => setTimeout(done, 50));
report.selftest = await answer(() => window.__kelvarisSelftest());
report.command = await answer(() => window.__kelvarisBridge.invoke('e2e_log', JSON.stringify({ msg: 'probe' })));
report.unknown = await answer(() => window.__kelvarisBridge.invoke('no_such_command', '{}'));
// The shell's own calls read their arguments strictly, before any dialog or file is touched.
report.pickBadFilter = await answer(() => window.__kelvarisBridge.invoke('shell:pick', JSON.stringify(
  { title: 'T', filters: [{ name: 'Text', extensions: ['.txt'] }], folders: false, multiple: false })));
report.autostartNoFlag = await answer(() => window.__kelvarisBridge.invoke('shell:autostart', '{}'));
report.forged = await answer(() => window.webkit.messageHandlers.kelvaris.postMessage(
  JSON.stringify({ key: 'xxxxxxxxxxxxxxxxxxxx', cmd: 'e2e_log', args: { msg: 'forged' } })));
report.oversized = await answer(() => window.webkit.messageHandlers.kelvaris.postMessage('x'.repeat(9 << 20)));
report.nul = await answer(() => window.webkit.messageHandlers.kelvaris.postMessage(
  JSON.stringify({ key: 'xxxxxxxxxxxxxxxxxxxx', cmd: 'e2e_log', args: { msg: 'nul' } }) + '\0 trailing'));
report.app = document.getElementById('app').textContent;
report.background = getComputedStyle(document.body).backgroundColor;
report.escape = await answer(async () => (await fetch('models/..%2Findex.html')).status);
return JSON.stringify(report);
)js";

// The sentinel's check: whether its page, on a window that is never on screen, keeps the timers
// of a shown page (a hidden one's are slowed to about one a second) and reports through the
// bridge once a second, as the walk-away loop does.
constexpr const char* kSentinelProbeScript = R"js(
const started = performance.now();
let ticks = 0;
const ticker = setInterval(() => { ticks += 1; }, 100);
const beats = [];
const reports = [];
for (let i = 0; i < 4; i += 1) {
  await new Promise((done) => setTimeout(done, 1000));
  beats.push(Math.round(performance.now() - started));
  try {
    reports.push(await window.__kelvarisBridge.invoke('e2e_log', JSON.stringify({ msg: 'sentinel ' + i })));
  } catch (e) {
    reports.push(String(e));
  }
}
clearInterval(ticker);
// The main window's own shell calls are refused here.
const refused = [];
for (const [cmd, args] of [['shell:pick', { title: 'T', filters: [], folders: false, multiple: false }],
                           ['shell:autostart', { enable: true }]]) {
  try {
    refused.push('answered ' + await window.__kelvarisBridge.invoke(cmd, JSON.stringify(args)));
  } catch (e) {
    refused.push(String(e));
  }
}
return JSON.stringify({ view: 'sentinel', visibility: document.visibilityState, ticks, beats, reports, refused,
  elapsed: Math.round(performance.now() - started) });
)js";

// The camera check, after the main window's: the page opens the camera and captures through its
// own face module as for a face check, until a few frames are in, and reports what it measured.
// With `rounds` above 0 it first times the first detection of each model set and then `rounds`
// detections of each on the camera's picture (the frame-time benchmark reads these).
constexpr const char* kCameraProbeScript = R"js(
const page = (path) => new URL(path, document.baseURI).href;
const face = await import(page('lib/face/face.js'));
const models = await import(page('lib/face/models.js'));
const report = { view: 'camera' };
const timed = async (work) => {
  const started = performance.now();
  const result = await work();
  return [Math.round(performance.now() - started), result];
};
let camera = null;
try {
  camera = await face.openCamera();
  report.label = camera.stream.getVideoTracks()[0]?.label ?? '';
  report.video = [camera.video.videoWidth, camera.video.videoHeight];
  if (rounds > 0) {
    const [fullLoadMs, full] = await timed(() => models.initFaceModels());
    const [eyesLoadMs, eyes] = await timed(() => models.initEyeModels());
    Object.assign(report, { fullLoadMs, eyesLoadMs, backend: full.human.tf.getBackend(), fullMs: [], eyesMs: [], faces: 0 });
    try {
      const gl = full.human.tf.backend()?.gpgpu?.gl;
      const unmasked = gl?.getExtension('WEBGL_debug_renderer_info');
      if (gl) report.renderer = String(gl.getParameter(unmasked ? unmasked.UNMASKED_RENDERER_WEBGL : gl.RENDERER));
    } catch {
      // not a WebGL back end
    }
    [report.firstFullMs] = await timed(() => models.detectWithLimit(full, camera.video));
    [report.firstEyesMs] = await timed(() => models.detectWithLimit(eyes, camera.video));
    for (let i = 0; i < rounds; i += 1) {
      for (const [set, times] of [[full, report.fullMs], [eyes, report.eyesMs]]) {
        const [ms, result] = await timed(() => models.detectWithLimit(set, camera.video));
        times.push(ms);
        report.faces += result.face?.length ?? 0;
      }
    }
  }
  const cancel = { cancelled: false };
  let seen = 0;
  const frames = await face.captureForVerify(camera, { required: 3 }, () => {
    seen += 1;
    if (seen >= 3) cancel.cancelled = true;
  }, cancel);
  report.frames = frames.map((f) => ({ descriptor: f.descriptor.length, eyeRatio: f.eyeRatio, aspect: f.aspect }));
} catch (e) {
  report.error = String(e && e.stack ? e.stack : e);
} finally {
  face.teardown(camera);
}
return JSON.stringify(report);
)js";

// What a page shows, for a failed journey to keep: its address, the elements marked current (the
// wizard's step, the shell's page), its dialogs, the enrolment panel and the videos, and its text.
constexpr const char* kStateScript = R"js(
const own = (node) => (node ? node.textContent.trim().replace(/\s+/g, ' ') : null);
const shown = (node) => node && !node.closest('[hidden]') && node.getClientRects().length > 0;
const enrol = document.querySelector('.enrol');
return JSON.stringify({
  address: location.pathname + location.search + location.hash,
  visibility: document.visibilityState,
  focused: document.activeElement && document.activeElement !== document.body
    ? `${document.activeElement.tagName} ${(document.activeElement.getAttribute('aria-label') || own(document.activeElement)).slice(0, 80)}`
    : null,
  current: [...document.querySelectorAll('[aria-current]')].map((node) =>
    ({ current: node.getAttribute('aria-current'), ...node.dataset, text: own(node).slice(0, 80) })),
  dialogs: [...document.querySelectorAll('[role="dialog"], [role="alertdialog"], dialog[open]')].filter(shown)
    .map((node) => own(node).slice(0, 300)),
  enrol: enrol && {
    title: own(enrol.querySelector('.enrol-title')),
    angle: own(enrol.querySelector('.enrol-angle')),
    line: own(enrol.querySelector('.enrol-line')),
    ring: enrol.querySelector('.enrol-ring')?.style.getPropertyValue('--enrol-done') ?? null,
    buttons: [...enrol.querySelectorAll('button')].filter(shown).map((b) => own(b) + (b.disabled ? ' (disabled)' : '')),
  },
  videos: [...document.querySelectorAll('video')].map((v) => ({ readyState: v.readyState, size: [v.videoWidth, v.videoHeight],
    paused: v.paused, time: v.currentTime, stream: Boolean(v.srcObject),
    tracks: v.srcObject ? v.srcObject.getTracks().map((t) => `${t.kind} ${t.readyState}${t.muted ? ' muted' : ''}`) : [] })),
  text: document.body ? document.body.innerText.slice(0, 20000) : '',
});
)js";

struct StateTarget {
    std::filesystem::path report;
    std::string label;
};

void append_line(const std::filesystem::path& report, const std::string& line) {
    const int out = ::open(report.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (out < 0) return;
    const std::string whole = line + "\n";
    (void)!::write(out, whole.data(), whole.size());
    ::close(out);
}

void state_done(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<StateTarget> target(static_cast<StateTarget*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    nlohmann::json line{{"window", target->label}};
    if (value) {
        char* text = jsc_value_to_string(value);
        line["page"] = nlohmann::json::parse(text ? text : "null", nullptr, false);
        g_free(text);
        g_object_unref(value);
    } else {
        line["pageError"] = error ? error->message : "unknown";
    }
    if (error) g_error_free(error);
    append_line(target->report, line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

struct ProbeTarget {
    std::filesystem::path report;
    int camera_rounds = -1;  // 0 or more: the camera check follows, with so many rounds
};

void probe_done(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ProbeTarget> target(static_cast<ProbeTarget*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    std::string line;
    if (value) {
        char* text = jsc_value_to_string(value);
        line = text ? text : "";
        g_free(text);
        g_object_unref(value);
    } else {
        line = nlohmann::json{{"probeError", error ? error->message : "unknown"}}.dump();
    }
    if (error) g_error_free(error);
    if (FILE* out = std::fopen(target->report.c_str(), "a")) {
        std::fprintf(out, "%s\n", line.c_str());
        std::fclose(out);
    }
    if (target->camera_rounds < 0) return;
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "rounds", "i", target->camera_rounds);
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), kCameraProbeScript, -1,
                                                   g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
                                                   probe_done, new ProbeTarget{target->report});
}

#endif

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkShell*>(data)->serve_app_request(request);
}

struct SchemeEntry {
    GtkShell* shell;
    std::string scheme;
};

void on_other_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* entry = static_cast<SchemeEntry*>(data);
    entry->shell->serve_scheme_request(entry->scheme, request);
}

void finish(WebKitURISchemeRequest* request, int status, const char* content_type, GInputStream* body,
            gint64 length, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    if (content_type) webkit_uri_scheme_response_set_content_type(response, content_type);
    SoupMessageHeaders* sent = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Headers set here replace what the response knew, its type included, so the type goes in too.
    if (content_type) soup_message_headers_replace(sent, "Content-Type", content_type);
    for (const auto& [name, value] : headers) soup_message_headers_append(sent, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, sent);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

const std::vector<std::pair<std::string, std::string>>& page_headers() {
    static const std::vector<std::pair<std::string, std::string>> headers{
        {"Content-Security-Policy", std::string(kContentSecurityPolicy)},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-cache"},
    };
    return headers;
}

void finish_bytes(WebKitURISchemeRequest* request, int status, const char* content_type, GBytes* bytes) {
    GInputStream* body = g_memory_input_stream_new_from_bytes(bytes);
    finish(request, status, content_type, body, static_cast<gint64>(g_bytes_get_size(bytes)), page_headers());
    g_object_unref(body);
}

void finish_text(WebKitURISchemeRequest* request, int status, const char* text) {
    GBytes* bytes = g_bytes_new_static(text, std::strlen(text));
    finish_bytes(request, status, "text/plain; charset=utf-8", bytes);
    g_bytes_unref(bytes);
}

GBytes* embedded(const std::string& path) {
    return g_resource_lookup_data(kelvaris_web_get_resource(), path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE,
                                  nullptr);
}

// The answer channel of one scheme request: answered once from any thread, finished on the
// main thread; dropped without an answer, the request fails instead of hanging.
class PendingRequest {
  public:
    PendingRequest(std::weak_ptr<GtkShell> shell, WebKitURISchemeRequest* request)
        : shell_(std::move(shell)), request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;
    ~PendingRequest() {
        if (!request_) return;
        auto* request = request_;
        auto fail = [request] {
            GError* error =
                g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the request was not answered");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            g_object_unref(request);
        };
        if (auto shell = shell_.lock(); shell && !shell->on_main_thread()) {
            shell->post(std::move(fail));
        } else {
            fail();
        }
    }

    void respond(SchemeResponse answer) {
        WebKitURISchemeRequest* request = std::exchange(request_, nullptr);
        if (!request) return;
        auto deliver = [request, answer = std::move(answer)]() mutable {
            const char* content_type = nullptr;
            std::vector<std::pair<std::string, std::string>> headers;
            for (auto& [name, value] : answer.headers) {
                if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
                    content_type = value.c_str();
                } else {
                    headers.emplace_back(name, value);
                }
            }
            const auto size = answer.body.size();
            auto* body_bytes = new std::vector<std::uint8_t>(std::move(answer.body));
            GBytes* bytes = g_bytes_new_with_free_func(
                body_bytes->data(), size,
                [](gpointer owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); }, body_bytes);
            GInputStream* body = g_memory_input_stream_new_from_bytes(bytes);
            finish(request, answer.status, content_type, body, static_cast<gint64>(size), headers);
            g_object_unref(body);
            g_bytes_unref(bytes);
            g_object_unref(request);
        };
        auto shell = shell_.lock();
        if (!shell || shell->on_main_thread()) {
            deliver();
        } else if (!shell->post(std::move(deliver))) {
            g_object_unref(request);
        }
    }

  private:
    std::weak_ptr<GtkShell> shell_;
    WebKitURISchemeRequest* request_;
};

}  // namespace

void prefer_software_rendering() {
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

Expected<void, std::string> GtkShell::check_embedded_front_end() {
    for (const std::string& path :
         {std::string(kPagePrefix) + "/index.html", std::string(kBridgeScriptPath)}) {
        GBytes* bytes = embedded(path);
        if (!bytes) return unexpected("the embedded front end lacks " + path);
        g_bytes_unref(bytes);
    }
    return {};
}

Expected<void, std::string> GtkShell::prepare_web_engine() {
    GBytes* script = embedded(kBridgeScriptPath);
    if (!script) return unexpected(std::string("the embedded front end lacks the page bridge script"));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(script, &size));
    auto with_key = bridge_script_with_key(std::string_view(data, size), invoke_key_);
    g_bytes_unref(script);
    if (!with_key) return unexpected(with_key.error());
    bridge_script_ = std::move(*with_key);

    WebKitWebsiteDataManager* data_manager =
        options_.web_data_dir.empty() ? webkit_website_data_manager_new_ephemeral()
                                      : webkit_website_data_manager_new(
                                            "base-data-directory", options_.web_data_dir.c_str(),
                                            "base-cache-directory", options_.web_cache_dir.c_str(), nullptr);
    // The pages are small, local and long-lived: their process gives back what it caches once it
    // holds a few tens of MiB, rather than at a share of the computer's memory.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kPageMemoryLimitMiB);
    web_context_ =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager,
                                        "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(data_manager);
    // Page processes run in the engine's sandbox where the system allows it.
    webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
    // One document per window, never browsed: no page cache, the smallest memory caches.
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    const std::string app_scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(web_context_, app_scheme.c_str(), on_app_scheme, this, nullptr);
    // Secure, so the page may use the camera; CORS-enabled, so its ES modules load.
    webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme.c_str());
    for (const auto& [scheme, handler] : schemes_) {
        webkit_web_context_register_uri_scheme(
            web_context_, scheme.c_str(), on_other_scheme, new SchemeEntry{this, scheme},
            [](gpointer entry) { delete static_cast<SchemeEntry*>(entry); });
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }

    web_settings_ = webkit_settings_new();
    g_object_set(web_settings_, "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically",
                 FALSE, "javascript-can-access-clipboard", FALSE, "enable-media-stream", TRUE,
                 "enable-back-forward-navigation-gestures", FALSE, "enable-write-console-messages-to-stdout",
                 FALSE, nullptr);
    // Plain pages draw well enough on the processor; compositing on the graphics card would hold a
    // GL context, its buffers and drivers, and a dozen threads in the page process for nothing.
    webkit_settings_set_hardware_acceleration_policy(web_settings_,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return {};
}

WebKitWebView* GtkShell::make_view(WindowRecord& record, const GdkRGBA& background) {
    record.content = webkit_user_content_manager_new();
    const std::string allowed = std::string(kAppOrigin) + "/*";
    const gchar* allow_list[] = {allowed.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(record.content, script);
    webkit_user_script_unref(script);
    const std::string handler(kBridgeHandlerName);
    webkit_user_content_manager_register_script_message_handler_with_reply(record.content, handler.c_str(),
                                                                           nullptr);
    const std::string signal = "script-message-with-reply-received::" + handler;
    g_signal_connect(record.content, signal.c_str(), G_CALLBACK(on_script_message), &record);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                              "user-content-manager", record.content, "settings",
                                              web_settings_, nullptr));
    webkit_web_view_set_background_color(view, &background);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &record);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &record);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), &record);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &record);
    record.view = view;
    if (record.label == kMainWindowLabel) {
        take_drops(record);
    } else {
        // Covers, lock windows and the rest take no drop at all: without a drop site the window
        // never even tells a drag that it could.
        gtk_drag_dest_unset(GTK_WIDGET(view));
    }
    return view;
}

// The main window's drops are the shell's. The web engine still follows the drag (the page hears
// it come and go), but never gets the drop itself: with it, a file the page does not take would
// be opened in the view, and its drop event carries no paths anyway. The engine answers drops with
// a handler it connects as the view is made; that handler is blocked, so that whichever order the
// engine connects it in, the shell's answers the drop.
void GtkShell::take_drops(WindowRecord& record) {
    GtkWidget* view = GTK_WIDGET(record.view);
    const guint drop_signal = g_signal_lookup("drag-drop", GTK_TYPE_WIDGET);
    while (const gulong engine = g_signal_handler_find(
               view, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED), drop_signal,
               0, nullptr, nullptr, nullptr)) {
        g_signal_handler_block(view, engine);
    }
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &record);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &record);
}

void GtkShell::drag_list_received(WindowRecord& record, GdkDragContext* drag, GtkSelectionData* data,
                                  guint time) {
    if (record.drag != drag) {
        if (record.drag) g_object_unref(record.drag);
        record.drag = GDK_DRAG_CONTEXT(g_object_ref(drag));
        record.drop_waits_for_list = false;
    }
    gint length = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
    record.drag_uri_list.clear();
    record.drag_list_too_large = length > 0 && static_cast<std::size_t>(length) > kMaxUriListBytes;
    if (bytes && length > 0 && !record.drag_list_too_large)
        record.drag_uri_list.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    if (record.drop_waits_for_list) finish_drop(record, time);
}

void GtkShell::files_dropped(WindowRecord& record, GdkDragContext* drag, guint time) {
    if (record.drag == drag) return finish_drop(record, time);
    // Dropped before its list came: asked for now, and the drop ends when it comes.
    if (!g_list_find(gdk_drag_context_list_targets(drag), uri_list_target())) {
        gtk_drag_finish(drag, FALSE, FALSE, time);
        return;
    }
    if (record.drag) g_object_unref(record.drag);
    record.drag = GDK_DRAG_CONTEXT(g_object_ref(drag));
    record.drag_uri_list.clear();
    record.drag_list_too_large = false;
    record.drop_waits_for_list = true;
    gtk_drag_get_data(GTK_WIDGET(record.view), drag, uri_list_target(), time);
}

void GtkShell::finish_drop(WindowRecord& record, guint time) {
    GdkDragContext* drag = record.drag;
    record.drag = nullptr;
    record.drop_waits_for_list = false;
    const auto dropped = read_dropped_uri_list(record.drag_uri_list);
    if (record.drag_list_too_large || dropped.too_large) {
        std::fprintf(stderr, "shell: a drop named more than %zu MiB of files; it was left alone\n",
                     kMaxUriListBytes >> 20);
    } else if (dropped.left_out > 0) {
        std::fprintf(stderr, "shell: a drop named more files than the %zu taken; %zu were left out\n",
                     dropped.paths.size(), dropped.left_out);
    }
    record.drag_uri_list.clear();
    record.drag_list_too_large = false;
    gtk_drag_finish(drag, dropped.paths.empty() ? FALSE : TRUE, FALSE, time);
    g_object_unref(drag);
    if (!dropped.paths.empty()) emit_to(record.label, kDropEvent, dropped_files_payload(dropped.paths));
}

void GtkShell::page_call(WindowRecord& record, JSCValue* message, WebKitScriptMessageReply* reply) {
    const std::string label = record.label;
    auto refuse = [&](const std::string& why) {
        std::fprintf(stderr, "bridge: refused a call from window %s: %s\n", label.c_str(), why.c_str());
        webkit_script_message_reply_return_error_message(reply, std::string(kRefusedCallText).c_str());
    };
    if (!jsc_value_is_string(message)) return refuse("the message is not a text");
    // A text has at least as many UTF-8 bytes as UTF-16 units, so one too long in units is refused
    // before a copy of it is made.
    if (utf16_length(message) > static_cast<double>(kMaxBridgeMessage))
        return refuse(std::string(kOversizedMessageText));
    // The text as bytes with its length: a NUL inside is seen, not taken for the end.
    GBytes* held = jsc_value_to_string_as_bytes(message);
    if (!held) return refuse("the message cannot be read");
    gsize size = 0;
    auto* bytes = static_cast<char*>(g_bytes_unref_to_data(held, &size));
    auto call = read_bridge_message(std::string_view(bytes, size), invoke_key_);
    // The message may carry a PIN or a password: all of it is wiped, past any NUL.
    crypto::secure_zero(bytes, size);
    g_free(bytes);
    if (!call) return refuse(call.error());
    // The origin of the page that called, compared whole; the label is the window's own.
    if (!is_app_uri_c(webkit_web_view_get_uri(record.view)))
        return refuse("the page is not the program's own");

    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    webkit_script_message_reply_ref(reply);
    std::weak_ptr<GtkShell> weak = self_;
    Resolver resolver([weak, context, reply](Resolver::Answer answer) {
        auto deliver = [context, reply, answer = std::move(answer)]() mutable {
            if (answer) {
                std::string json = answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                JSCValue* value = jsc_value_new_string(context, json.c_str());
                crypto::secure_zero(json.data(), json.size());
                webkit_script_message_reply_return_value(reply, value);
                g_object_unref(value);
            } else {
                webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
            }
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        auto shell = weak.lock();
        // With the shell gone, its main loop and the page are gone too: nobody is left to answer.
        if (!shell) return;
        if (!shell->on_main_thread()) {
            shell->post(std::move(deliver));
        } else {
            deliver();
        }
    });

    if (call->cmd.starts_with(kShellCallPrefix)) {
        answer_shell_call(record, *call, resolver);
        return;
    }
    InvokeRequest request{std::move(call->cmd), std::move(call->args), label, std::move(resolver)};
    bool handled = false;
    if (on_invoke_) {
        try {
            handled = on_invoke_(request);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "bridge: the invoke handler failed: %s\n", error.what());
            request.resolver.reject("the command failed unexpectedly");
            return;
        }
    }
    if (!handled) request.resolver.reject(command_not_found_text(request.command));
}

void GtkShell::answer_shell_call(WindowRecord& record, const BridgeCall& call, Resolver& resolver) {
    if (call.cmd == "shell:pick") return answer_page_pick_call(record, call, resolver);
    if (call.cmd == "shell:autostart") {
        const auto enable = read_page_autostart(call, record.label);
        if (!enable) return resolver.reject(enable.error());
        // One small file written or removed: done here, at once.
        resolver.answer(answer_page_autostart(options_.autostart.get(), *enable));
        return;
    }
    if (call.cmd != "shell:emit_to") {
        resolver.reject(command_not_found_text(call.cmd));
        return;
    }
    auto emit = read_page_emit(call, record.label);
    if (!emit) {
        resolver.reject(std::move(emit).error());
        return;
    }
    emit_to(emit->target, emit->event, emit->payload);
    resolver.resolve(nullptr);
}

void GtkShell::answer_page_pick_call(WindowRecord& record, const BridgeCall& call, Resolver& resolver) {
    auto dialog = read_page_pick(call, record.label);
    if (!dialog) return resolver.reject(std::move(dialog).error());
    if (!dialogs_) return resolver.reject("the file dialog is not available");
    if (page_pick_open_->exchange(true)) return resolver.reject("a file dialog is open already");
    // The dialog waits for the user on a thread of its own; the answer goes back to the main
    // thread through the resolver.
    try {
        std::thread([dialogs = dialogs_, open = page_pick_open_, dialog = std::move(*dialog),
                     resolver = std::move(resolver)]() mutable {
            auto answer = answer_page_pick(*dialogs, dialog);
            open->store(false);
            resolver.answer(std::move(answer));
        }).detach();
    } catch (const std::system_error&) {
        // The dropped resolver has answered the page already.
        page_pick_open_->store(false);
    }
}

bool GtkShell::page_permission(WindowRecord& record, WebKitPermissionRequest* request) {
    if (!record.camera || !WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return false;
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const bool camera_only = webkit_user_media_permission_is_for_video_device(media) &&
                             !webkit_user_media_permission_is_for_audio_device(media) &&
                             !webkit_user_media_permission_is_for_display_device(media);
    // The origin is compared whole, never as a prefix.
    if (!camera_only || !is_app_uri_c(webkit_web_view_get_uri(record.view))) return false;
    webkit_permission_request_allow(request);
    return true;
}

void GtkShell::page_process_ended(WindowRecord& record, WebKitWebProcessTerminationReason reason) {
    std::fprintf(stderr, "web view: a process of window %s failed (kind %d)\n", record.label.c_str(),
                 static_cast<int>(reason));
    // Ended by the program itself (a window closing) is not a failure of the page.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    std::fprintf(stderr, "web view: the page process of window %s is gone: loading the page again\n",
                 record.label.c_str());
    webkit_web_view_reload(record.view);
}

void GtkShell::page_loaded(WindowRecord& record) {
    if (!record.page_drawn) {
        webkit_web_view_call_async_javascript_function(record.view, kFirstDrawScript, -1, nullptr, nullptr,
                                                       nullptr, nullptr, first_draw_done,
                                                       new DrawWait{self_, record.label, record.serial});
    }
#ifdef KELVARIS_TEST_HOOKS
    if (options_.probe_report.empty()) return;
    const char* script = record.label == "main"       ? kProbeScript
                         : record.label == "sentinel" ? kSentinelProbeScript
                                                      : nullptr;
    if (!script) return;
    const int camera_rounds = record.label == "main" ? options_.probe_camera_rounds : -1;
    webkit_web_view_call_async_javascript_function(record.view, script, -1, nullptr, nullptr, nullptr,
                                                   nullptr, probe_done,
                                                   new ProbeTarget{options_.probe_report, camera_rounds});
#endif
}

#ifdef KELVARIS_TEST_HOOKS
void GtkShell::report_page_states() {
    for (const auto& [label, record] : windows_) {
        // The program's side at once, since a page that is stuck never answers.
        const char* uri = record->view ? webkit_web_view_get_uri(record->view) : nullptr;
        nlohmann::json line{{"window", label},
                            {"uri", uri ? uri : ""},
                            {"mapped", record->window && gtk_widget_get_mapped(record->window)},
                            {"pageDrawn", record->page_drawn},
                            {"camera", record->camera}};
        append_line(options_.state_report,
                    line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        if (record->view)
            webkit_web_view_call_async_javascript_function(record->view, kStateScript, -1, nullptr, nullptr,
                                                           nullptr, nullptr, state_done,
                                                           new StateTarget{options_.state_report, label});
    }
}
#endif

void GtkShell::first_draw_seen(std::string_view label, std::uint64_t serial, const GdkRGBA* background) {
    WindowRecord* record = find(label);
    if (!record || record->serial != serial) return;
    // From now on the page's own background shows wherever it has not drawn (a reload, a resize).
    if (background) webkit_web_view_set_background_color(record->view, background);
    page_drawn(*record);
}

void GtkShell::serve_app_request(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (!is_app_uri_c(uri)) return finish_text(request, 404, "not found");
    if (method && std::strcmp(method, "GET") != 0) return finish_text(request, 405, "method not allowed");

    std::string path =
        webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
    if (path.empty() || path == "/") path = "/index.html";

    if (path.starts_with("/models/")) {
        const auto relative = models_relative_path(path);
        const int file = relative && !options_.models_dir.empty()
                             ? open_confined_file(options_.models_dir, *relative)
                             : -1;
        if (file < 0) return finish_text(request, 404, "not found");
        struct stat info {};
        ::fstat(file, &info);
        GInputStream* body = g_unix_input_stream_new(file, TRUE);
        finish(request, 200, std::string(content_type_for(path)).c_str(), body, info.st_size, page_headers());
        g_object_unref(body);
        return;
    }
    // The embedded files hold only the page itself; no path escapes them, and "." or ".."
    // segments or escapes are never looked up.
    if (path.find("/.") != std::string::npos || path.find('%') != std::string::npos ||
        path.find("//") != std::string::npos) {
        return finish_text(request, 404, "not found");
    }
    GBytes* bytes = embedded(kPagePrefix + path);
    if (!bytes) return finish_text(request, 404, "not found");
    finish_bytes(request, 200, std::string(content_type_for(path)).c_str(), bytes);
    g_bytes_unref(bytes);
}

void GtkShell::serve_scheme_request(const std::string& scheme, WebKitURISchemeRequest* request) {
    const auto found = schemes_.find(scheme);
    if (found == schemes_.end()) return finish_text(request, 404, "not found");
    SchemeRequest details;
    if (const char* method = webkit_uri_scheme_request_get_http_method(request)) details.method = method;
    if (const char* uri = webkit_uri_scheme_request_get_uri(request)) details.uri = uri;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer out) {
                static_cast<SchemeRequest*>(out)->headers.emplace_back(name, value);
            },
            &details);
    }
    auto pending = std::make_shared<PendingRequest>(self_, request);
    SchemeResponder respond = [pending](SchemeResponse answer) { pending->respond(std::move(answer)); };
    try {
        found->second(self_.lock(), std::move(details), std::move(respond));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "shell: the %s scheme handler failed: %s\n", scheme.c_str(), error.what());
    }
}

}  // namespace kelvaris::shell::gtk
