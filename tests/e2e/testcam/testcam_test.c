/* The test camera's own check: the device monitor lists it as a "Video/Source" with the video's
 * caps, its element plays the frames in turn, looping, stamped at the video's frame rate as a live
 * source, and a video it cannot play leaves no camera. With a pose file, it sends the pose the file
 * names each time the file is replaced, and nothing in between. GST_PLUGIN_PATH names the plug-in's
 * folder. */
#include <glib/gstdio.h>
#include <gst/check/gsttestclock.h>
#include <gst/gst.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

static int failures = 0;

static void check(gboolean ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAIL: %s\n", what);
        failures++;
    }
}

/* A Y4M header, then one frame of each given byte value (16 × 4 pixels, 4:2:0: 96 bytes). */
static GByteArray* tiny_video(const char* header, const guint8* fills, guint frames) {
    GByteArray* out = g_byte_array_new();
    g_byte_array_append(out, (const guint8*)header, (guint)strlen(header));
    for (guint i = 0; i < frames; i++) {
        const char* mark = i % 2 ? "FRAME Ixyz\n" : "FRAME\n";
        g_byte_array_append(out, (const guint8*)mark, (guint)strlen(mark));
        guint8 picture[96];
        memset(picture, fills[i], sizeof picture);
        g_byte_array_append(out, picture, sizeof picture);
    }
    return out;
}

static char* write_file(const char* folder, const char* name, const guint8* data, gsize size) {
    char* path = g_build_filename(folder, name, NULL);
    if (!g_file_set_contents(path, (const char*)data, (gssize)size, NULL)) check(FALSE, "writing a video");
    return path;
}

/* The devices the provider offers for the video at `path`. */
static GList* devices_for(const char* path) {
    g_setenv("KELVARIS_TESTCAM_VIDEO", path, TRUE);
    GstDeviceProvider* provider = gst_device_provider_factory_get_by_name("testcamdeviceprovider");
    if (!provider) return NULL;
    GList* devices = gst_device_provider_get_devices(provider);
    gst_object_unref(provider);
    return devices;
}

typedef struct {
    guint8 first_bytes[6];
    GstClockTime pts[6];
    GstClockTime duration;
    guint count;
    GMainLoop* loop;
} Seen;

static void on_handoff(GstElement* sink, GstBuffer* buffer, GstPad* pad, gpointer data) {
    (void)sink;
    (void)pad;
    Seen* seen = data;
    if (seen->count >= G_N_ELEMENTS(seen->first_bytes)) return;
    gst_buffer_extract(buffer, 0, &seen->first_bytes[seen->count], 1);
    seen->pts[seen->count] = GST_BUFFER_PTS(buffer);
    seen->duration = GST_BUFFER_DURATION(buffer);
    if (++seen->count == G_N_ELEMENTS(seen->first_bytes)) g_main_loop_quit(seen->loop);
}

static gboolean give_up(gpointer data) {
    g_main_loop_quit(data);
    return G_SOURCE_REMOVE;
}

static void check_playing(GstDevice* device) {
    GstElement* pipeline = gst_pipeline_new(NULL);
    GstElement* source = gst_device_create_element(device, NULL);
    GstElement* sink = gst_element_factory_make("fakesink", NULL);
    check(source != NULL && sink != NULL, "the camera's element and a sink are made");
    if (!source || !sink) return;
    g_object_set(sink, "signal-handoffs", TRUE, NULL);
    Seen seen = {.loop = g_main_loop_new(NULL, FALSE)};
    g_signal_connect(sink, "handoff", G_CALLBACK(on_handoff), &seen);
    gst_bin_add_many(GST_BIN(pipeline), source, sink, NULL);
    check(gst_element_link(source, sink), "the camera links to a sink");
    check(gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE, "the camera plays");
    /* A generous deadline: the frames come 20 ms apart. */
    const guint timer = g_timeout_add_seconds(60, give_up, seen.loop);
    g_main_loop_run(seen.loop);
    g_source_remove(timer);

    GstQuery* latency = gst_query_new_latency();
    gboolean live = FALSE;
    GstClockTime min_latency = 0;
    check(gst_element_query(source, latency), "the camera answers a latency query");
    gst_query_parse_latency(latency, &live, &min_latency, NULL);
    check(live && min_latency == 20 * GST_MSECOND, "the camera is live, one frame late");
    gst_query_unref(latency);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    g_main_loop_unref(seen.loop);

    check(seen.count == 6, "six frames arrive");
    const guint8 expected[6] = {10, 200, 60, 10, 200, 60};
    check(memcmp(seen.first_bytes, expected, sizeof expected) == 0,
          "the frames come in turn and start again");
    check(seen.duration == 20 * GST_MSECOND, "each frame lasts one fiftieth of a second");
    gboolean steady = seen.count == 6;
    for (guint i = 1; steady && i < seen.count; i++)
        steady = seen.pts[i] - seen.pts[i - 1] == 20 * GST_MSECOND;
    check(steady, "the frames are stamped one fiftieth of a second apart");
}

static void check_good(const char* folder) {
    const guint8 fills[] = {10, 200, 60};
    GByteArray* video = tiny_video("YUV4MPEG2 W16 H4 F50:1 Ip A1:1 C420jpeg XYSCSS=420JPEG\n", fills, 3);
    char* path = write_file(folder, "good.y4m", video->data, video->len);
    g_byte_array_unref(video);

    /* As the web engine looks for cameras: the device monitor, by class. */
    g_setenv("KELVARIS_TESTCAM_VIDEO", path, TRUE);
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", NULL);
    check(gst_device_monitor_start(monitor), "the device monitor starts");
    GList* devices = gst_device_monitor_get_devices(monitor);
    GstDevice* camera = NULL;
    for (GList* item = devices; item; item = item->next) {
        gchar* name = gst_device_get_display_name(item->data);
        if (g_strcmp0(name, "Kelvaris test camera") == 0) camera = gst_object_ref(item->data);
        g_free(name);
    }
    g_list_free_full(devices, gst_object_unref);
    gst_device_monitor_stop(monitor);
    gst_object_unref(monitor);
    check(camera != NULL, "the device monitor lists the test camera");
    if (camera) {
        check(gst_device_has_classes(camera, "Video/Source"), "it is a Video/Source");
        GstCaps* caps = gst_device_get_caps(camera);
        GstCaps* wanted = gst_caps_from_string(
            "video/x-raw, format=I420, width=16, height=4, framerate=50/1, pixel-aspect-ratio=1/1");
        check(caps && gst_caps_is_equal(caps, wanted), "its caps are the video's");
        gst_caps_unref(wanted);
        if (caps) gst_caps_unref(caps);
        GstStructure* properties = gst_device_get_properties(camera);
        gboolean is_default = FALSE;
        check(properties && gst_structure_get_boolean(properties, "is-default", &is_default) && is_default,
              "it is the default camera");
        if (properties) gst_structure_free(properties);
        check_playing(camera);
        gst_object_unref(camera);
    }
    g_free(path);
}

/* Held poses, on a clock the check moves on by hand: each step lets the camera look at the pose
 * file once, and ends once it waits for the next look, so every frame of that look has come. */
typedef struct {
    GMutex lock;
    guint8 seen[32];
    guint count;
} HeldSeen;

static void on_held_frame(GstElement* sink, GstBuffer* buffer, GstPad* pad, gpointer data) {
    (void)sink;
    (void)pad;
    HeldSeen* seen = data;
    g_mutex_lock(&seen->lock);
    if (seen->count < G_N_ELEMENTS(seen->seen)) gst_buffer_extract(buffer, 0, &seen->seen[seen->count++], 1);
    g_mutex_unlock(&seen->lock);
}

/* The camera's next `looks` at the pose file; FALSE when it stopped waiting for them. */
static gboolean looks(GstTestClock* clock, guint count) {
    for (guint i = 0; i < count; i++) {
        /* A generous deadline: the camera only has to call the clock. */
        if (!gst_test_clock_crank(clock) ||
            !gst_test_clock_timed_wait_for_multiple_pending_ids(clock, 1, 60000, NULL))
            return FALSE;
    }
    return TRUE;
}

static void check_held(const char* folder) {
    const guint8 fills[] = {10, 200, 60};
    GByteArray* video = tiny_video("YUV4MPEG2 W16 H4 F50:1 Ip\n", fills, 3);
    char* path = write_file(folder, "poses.y4m", video->data, video->len);
    g_byte_array_unref(video);
    char* control = g_build_filename(folder, "pose", NULL);
    g_setenv("KELVARIS_TESTCAM_POSE", control, TRUE);
    GList* devices = devices_for(path);
    g_unsetenv("KELVARIS_TESTCAM_POSE");
    check(devices != NULL, "a camera for a video of poses");
    HeldSeen seen = {0};
    g_mutex_init(&seen.lock);
    if (devices) {
        GstElement* pipeline = gst_pipeline_new(NULL);
        GstClock* clock = gst_test_clock_new();
        gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
        GstElement* source = gst_device_create_element(devices->data, NULL);
        GstElement* sink = gst_element_factory_make("fakesink", NULL);
        g_object_set(sink, "signal-handoffs", TRUE, "sync", FALSE, NULL);
        g_signal_connect(sink, "handoff", G_CALLBACK(on_held_frame), &seen);
        gst_bin_add_many(GST_BIN(pipeline), source, sink, NULL);
        check(gst_element_link(source, sink), "the camera links to a sink");
        check(gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE,
              "the camera plays");
        GstTestClock* hand = GST_TEST_CLOCK(clock);
        /* No file yet: the first pose, a few frames, then nothing while the file stays as it is. */
        gboolean looked =
            gst_test_clock_timed_wait_for_multiple_pending_ids(hand, 1, 60000, NULL) && looks(hand, 6);
        /* Each replacement of the file: the pose it names, even the same one again; a file that
         * names no pose of the video changes nothing. */
        const char* const files[] = {"3", "2\n", "2", " 9 ", "x", "1"};
        for (guint i = 0; looked && i < G_N_ELEMENTS(files); i++) {
            /* Written beside it and renamed over it, as a test replaces it. */
            check(g_file_set_contents(control, files[i], -1, NULL), "writing the pose file");
            looked = looks(hand, 6);
        }
        check(looked, "the camera looks at its pose file once a frame's time");
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(clock);
        gst_object_unref(pipeline);
    }
    g_list_free_full(devices, gst_object_unref);
    const guint8 expected[] = {10, 10, 10, 60, 60, 60, 200, 200, 200, 200, 200, 200, 10, 10, 10};
    check(seen.count == G_N_ELEMENTS(expected) && memcmp(seen.seen, expected, sizeof expected) == 0,
          "the camera sends the pose the file names, a few frames each time it is replaced, and "
          "nothing in between");
    g_mutex_clear(&seen.lock);
    g_free(control);
    g_free(path);
}

/* Videos it cannot play, and other things than a video: no camera. */
static void check_refused(const char* folder) {
    const guint8 fills[] = {1, 2};
    struct {
        const char* name;
        const char* header;
        guint frames;
        gsize cut; /* bytes taken off the end */
    } cases[] = {
        {"no frame", "YUV4MPEG2 W16 H4 F10:1\n", 0, 0},
        {"cut short", "YUV4MPEG2 W16 H4 F10:1\n", 2, 1},
        {"width not a multiple of 8", "YUV4MPEG2 W12 H4 F10:1\n", 2, 0},
        {"odd height", "YUV4MPEG2 W16 H3 F10:1\n", 2, 0},
        {"4:2:2", "YUV4MPEG2 W16 H4 F10:1 C422\n", 2, 0},
        {"interlaced", "YUV4MPEG2 W16 H4 F10:1 It\n", 2, 0},
        {"no frame rate", "YUV4MPEG2 W16 H4\n", 2, 0},
        {"a zero frame rate", "YUV4MPEG2 W16 H4 F0:1\n", 2, 0},
        {"no size", "YUV4MPEG2 F10:1\n", 2, 0},
        {"too wide", "YUV4MPEG2 W8192 H4 F10:1\n", 2, 0},
        {"a size with letters", "YUV4MPEG2 W16x H4 F10:1\n", 2, 0},
        {"another format", "P6 16 4 255\n", 2, 0},
        {"no header line", "YUV4MPEG2 W16 H4 F10:1", 0, 0},
    };
    for (guint i = 0; i < G_N_ELEMENTS(cases); i++) {
        GByteArray* video = tiny_video(cases[i].header, fills, cases[i].frames);
        char* path = write_file(folder, "refused.y4m", video->data, video->len - cases[i].cut);
        g_byte_array_unref(video);
        GList* devices = devices_for(path);
        char* what = g_strdup_printf("no camera for a video with %s", cases[i].name);
        check(devices == NULL, what);
        g_free(what);
        g_list_free_full(devices, gst_object_unref);
        g_free(path);
    }
    char* fifo = g_build_filename(folder, "fifo.y4m", NULL);
    check(mkfifo(fifo, 0600) == 0, "a FIFO is made");
    char* missing = g_build_filename(folder, "missing.y4m", NULL);
    const char* others[] = {fifo, folder, missing, ""};
    for (guint i = 0; i < G_N_ELEMENTS(others); i++) {
        GList* devices = devices_for(others[i]);
        char* what = g_strdup_printf("no camera for \"%s\"", others[i]);
        check(devices == NULL, what);
        g_free(what);
        g_list_free_full(devices, gst_object_unref);
    }
    g_free(fifo);
    g_free(missing);
}

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    GstDeviceProviderFactory* factory = gst_device_provider_factory_find("testcamdeviceprovider");
    if (!factory) {
        fprintf(stderr, "FAIL: the test camera's plug-in is not on GST_PLUGIN_PATH\n");
        return 1;
    }
    gst_object_unref(factory);
    char* folder = g_dir_make_tmp("kelvaris-testcam-XXXXXX", NULL);
    check_good(folder);
    check_held(folder);
    check_refused(folder);
    GDir* dir = g_dir_open(folder, 0, NULL);
    for (const char* name; dir && (name = g_dir_read_name(dir));) {
        char* path = g_build_filename(folder, name, NULL);
        g_unlink(path);
        g_free(path);
    }
    if (dir) g_dir_close(dir);
    g_rmdir(folder);
    g_free(folder);
    if (failures) return 1;
    printf("testcam: all checks passed\n");
    return 0;
}
