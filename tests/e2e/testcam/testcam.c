/* A test camera for the web engine: a GStreamer plug-in whose device provider offers one
 * "Video/Source" device, "Kelvaris test camera", when KELVARIS_TESTCAM_VIDEO names a Y4M video
 * (4:2:0). Its element plays that video's frames in turn, looping, as a live source at the
 * video's own frame rate, so that the page's getUserMedia gets a picture it can measure.
 *
 * When KELVARIS_TESTCAM_POSE names a control file too, the frames are poses instead: the camera
 * holds the one the file names (1 for the first frame) and shows it again, a few frames, each
 * time the file is replaced. A test that reads what the page asks for then shows the pose a user
 * would take, however fast the page goes, and the camera sends no frame the page has no use for.
 *
 * Test-only: loaded through GST_PLUGIN_PATH by the tests that want it, never installed. */
#include <errno.h>
#include <fcntl.h>
#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define VIDEO_VARIABLE "KELVARIS_TESTCAM_VIDEO"
#define POSE_VARIABLE "KELVARIS_TESTCAM_POSE"
#define DEVICE_NAME "Kelvaris test camera"
/* Bounds on what is read: the whole file, the header line, and a frame's own line. */
#define MAX_FILE_BYTES (256u << 20)
#define MAX_HEADER_BYTES 1024u
#define MAX_FRAME_LINE_BYTES 256u
#define MAX_SIDE 4096
/* Bounds on the pose control file, and how many frames each pose it names is shown in: more than
 * one, in case the engine drops one while it sets up, and few, since a page busy for a while (a
 * face being measured) lets the engine's video queues fill, and a full queue can stall it. */
#define MAX_POSE_BYTES 32u
#define HELD_FRAMES 3u

/* ---- the video ------------------------------------------------------------------------------ */

typedef struct {
    GBytes* data; /* the whole file */
    gint width;
    gint height;
    gint fps_n;
    gint fps_d;
    gsize frame_size;
    GArray* offsets; /* gsize: where each frame's picture starts in data */
} Video;

static void video_free(Video* video) {
    if (!video) return;
    if (video->data) g_bytes_unref(video->data);
    if (video->offsets) g_array_unref(video->offsets);
    g_free(video);
}

/* The whole of a regular file of at most MAX_FILE_BYTES, or NULL with the reason. */
static GBytes* read_bounded(const char* path, GError** error) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int cause = errno;
        g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(cause),
                    "cannot open %s: %s (the web engine's sandbox shows its page processes only the "
                    "system's folders and those on GST_PLUGIN_PATH: put the video in one of these)",
                    path, g_strerror(cause));
        return NULL;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > (off_t)MAX_FILE_BYTES) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, "%s is not a regular file of at most %u bytes",
                    path, MAX_FILE_BYTES);
        close(fd);
        return NULL;
    }
    const gsize size = (gsize)info.st_size;
    guint8* buffer = g_malloc(size ? size : 1);
    gsize got = 0;
    while (got < size) {
        const ssize_t n = read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (gsize)n;
    }
    close(fd);
    if (got != size) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_IO, "could not read all of %s", path);
        g_free(buffer);
        return NULL;
    }
    return g_bytes_new_take(buffer, size);
}

/* The line that starts at `at`, without its newline, at most `limit` bytes; NULL when there is no
 * newline within the limit. `next` is where the following line starts. */
static gchar* line_at(const guint8* data, gsize size, gsize at, gsize limit, gsize* next) {
    const gsize end = MIN(size, at + limit + 1);
    for (gsize i = at; i < end; i++) {
        if (data[i] == '\n') {
            *next = i + 1;
            return g_strndup((const gchar*)data + at, i - at);
        }
    }
    return NULL;
}

static gboolean parse_int(const gchar* text, gint low, gint high, gint* out) {
    gchar* end = NULL;
    errno = 0;
    const gint64 value = g_ascii_strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return FALSE;
    *out = (gint)value;
    return TRUE;
}

/* Reads the header's parameters: W, H, F (num:den) and C, which must be a 4:2:0 one. */
static gboolean parse_header(const gchar* line, Video* video, GError** error) {
    gchar** fields = g_strsplit(line, " ", -1);
    gboolean ok = g_strcmp0(fields[0], "YUV4MPEG2") == 0;
    video->fps_n = 0;
    for (gchar** f = fields + 1; ok && *f; f++) {
        const gchar* value = *f + 1;
        switch (**f) {
            case 'W':
                ok = parse_int(value, 1, MAX_SIDE, &video->width);
                break;
            case 'H':
                ok = parse_int(value, 1, MAX_SIDE, &video->height);
                break;
            case 'F': {
                gchar** rate = g_strsplit(value, ":", 3);
                ok = g_strv_length(rate) == 2 && parse_int(rate[0], 1, 1000, &video->fps_n) &&
                     parse_int(rate[1], 1, 1000, &video->fps_d);
                g_strfreev(rate);
                break;
            }
            case 'C':
                ok = g_str_has_prefix(value, "420");
                break;
            case 'I':
                ok = g_strcmp0(value, "p") == 0 || g_strcmp0(value, "?") == 0;
                break;
            default:
                break; /* the aspect ratio and comments change nothing here */
        }
    }
    g_strfreev(fields);
    if (!ok || video->width == 0 || video->height == 0 || video->fps_n == 0) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL,
                    "not a progressive 4:2:0 Y4M video with a size and a frame rate");
        return FALSE;
    }
    /* The frames are read as they lie in the file, planes back to back, which is GStreamer's own
     * layout of I420 only when no row needs padding. */
    if (video->width % 8 != 0 || video->height % 2 != 0) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL,
                    "the width must be a multiple of 8 and the height even (it is %dx%d)", video->width,
                    video->height);
        return FALSE;
    }
    return TRUE;
}

static Video* video_load(const char* path, GError** error) {
    GBytes* data = read_bounded(path, error);
    if (!data) return NULL;
    Video* video = g_new0(Video, 1);
    video->data = data;
    video->offsets = g_array_new(FALSE, FALSE, sizeof(gsize));
    gsize size = 0;
    const guint8* bytes = g_bytes_get_data(data, &size);
    gsize at = 0;
    gchar* header = line_at(bytes, size, 0, MAX_HEADER_BYTES, &at);
    if (!header) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, "%s has no Y4M header line", path);
        goto fail;
    }
    const gboolean parsed = parse_header(header, video, error);
    g_free(header);
    if (!parsed) {
        g_prefix_error(error, "%s: ", path);
        goto fail;
    }
    video->frame_size = (gsize)video->width * (gsize)video->height * 3 / 2;
    while (at < size) {
        gsize picture = 0;
        gchar* frame = line_at(bytes, size, at, MAX_FRAME_LINE_BYTES, &picture);
        const gboolean marked = frame && (strcmp(frame, "FRAME") == 0 || g_str_has_prefix(frame, "FRAME "));
        g_free(frame);
        if (!marked || size - picture < video->frame_size) {
            g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, "%s: frame %u is damaged or cut short", path,
                        video->offsets->len + 1);
            goto fail;
        }
        g_array_append_val(video->offsets, picture);
        at = picture + video->frame_size;
    }
    if (video->offsets->len == 0) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, "%s holds no frame", path);
        goto fail;
    }
    return video;
fail:
    video_free(video);
    return NULL;
}

static GstCaps* video_caps(const Video* video) {
    return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                               video->width, "height", G_TYPE_INT, video->height, "framerate",
                               GST_TYPE_FRACTION, video->fps_n, video->fps_d, "pixel-aspect-ratio",
                               GST_TYPE_FRACTION, 1, 1, NULL);
}

/* ---- the element ---------------------------------------------------------------------------- */

#define TESTCAM_TYPE_SRC (testcam_src_get_type())
G_DECLARE_FINAL_TYPE(TestcamSrc, testcam_src, TESTCAM, SRC, GstPushSrc)

/* What identifies one version of the pose control file: it is replaced, never written in place. */
typedef struct {
    gboolean present;
    dev_t device;
    ino_t inode;
    off_t size;
    struct timespec modified;
    struct timespec changed;
} FileMark;

struct _TestcamSrc {
    GstPushSrc parent;
    gchar* location;
    gchar* pose_file; /* NULL: the video plays; otherwise its frames are poses */
    Video* video;
    guint64 frames_sent;
    GstClockTime first_time; /* running time of the first frame */
    /* Held poses, under the object lock where the streaming thread and unlock() meet. */
    gboolean flushing;
    GstClockID wait;
    GstClockTime next_time; /* running time of the next look at the control file */
    FileMark mark;
    guint pose;       /* index of the frame shown */
    guint still_owed; /* frames of the pose still to send */
};

enum { PROP_0, PROP_LOCATION, PROP_POSE_FILE };

G_DEFINE_TYPE(TestcamSrc, testcam_src, GST_TYPE_PUSH_SRC)

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(
        "video/x-raw, format=I420, width=[1, 4096], height=[1, 4096], framerate=[1/1000, 1000/1]"));

static gchar** string_property(TestcamSrc* self, guint id) {
    return id == PROP_LOCATION ? &self->location : id == PROP_POSE_FILE ? &self->pose_file : NULL;
}

static void testcam_src_set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    TestcamSrc* self = TESTCAM_SRC(object);
    gchar** field = string_property(self, id);
    if (!field) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    GST_OBJECT_LOCK(self);
    g_free(*field);
    *field = g_value_dup_string(value);
    GST_OBJECT_UNLOCK(self);
}

static void testcam_src_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    TestcamSrc* self = TESTCAM_SRC(object);
    gchar** field = string_property(self, id);
    if (!field) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    GST_OBJECT_LOCK(self);
    g_value_set_string(value, *field);
    GST_OBJECT_UNLOCK(self);
}

static void testcam_src_finalize(GObject* object) {
    TestcamSrc* self = TESTCAM_SRC(object);
    g_free(self->location);
    g_free(self->pose_file);
    video_free(self->video);
    G_OBJECT_CLASS(testcam_src_parent_class)->finalize(object);
}

static gboolean testcam_src_start(GstBaseSrc* base) {
    TestcamSrc* self = TESTCAM_SRC(base);
    GST_OBJECT_LOCK(self);
    gchar* location = g_strdup(self->location);
    GST_OBJECT_UNLOCK(self);
    if (!location) {
        GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("No video to play"),
                          ("the location property is not set"));
        return FALSE;
    }
    GError* error = NULL;
    Video* video = video_load(location, &error);
    g_free(location);
    if (!video) {
        GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("Cannot play the test video"), ("%s", error->message));
        g_error_free(error);
        return FALSE;
    }
    video_free(self->video);
    self->video = video;
    self->frames_sent = 0;
    self->first_time = GST_CLOCK_TIME_NONE;
    memset(&self->mark, 0, sizeof self->mark);
    self->pose = 0;
    self->still_owed = HELD_FRAMES;
    GST_OBJECT_LOCK(self);
    self->flushing = FALSE;
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

static gboolean testcam_src_stop(GstBaseSrc* base) {
    TestcamSrc* self = TESTCAM_SRC(base);
    video_free(self->video);
    self->video = NULL;
    return TRUE;
}

static GstCaps* testcam_src_get_caps(GstBaseSrc* base, GstCaps* filter) {
    TestcamSrc* self = TESTCAM_SRC(base);
    GstCaps* caps =
        self->video ? video_caps(self->video) : gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(base));
    if (filter) {
        GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
    }
    return caps;
}

static GstClockTime frame_duration(const Video* video) {
    return gst_util_uint64_scale_int(GST_SECOND, video->fps_d, video->fps_n);
}

/* A live source answers how late its frames are: one frame's time. */
static gboolean testcam_src_query(GstBaseSrc* base, GstQuery* query) {
    TestcamSrc* self = TESTCAM_SRC(base);
    if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY && self->video) {
        const GstClockTime latency = frame_duration(self->video);
        gst_query_set_latency(query, TRUE, latency, latency);
        return TRUE;
    }
    return GST_BASE_SRC_CLASS(testcam_src_parent_class)->query(base, query);
}

/* Each frame is due at its own time: the base class waits for the clock to reach it. */
static void testcam_src_get_times(GstBaseSrc* base, GstBuffer* buffer, GstClockTime* start,
                                  GstClockTime* end) {
    (void)base;
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(pts)) return;
    *start = pts;
    if (GST_CLOCK_TIME_IS_VALID(GST_BUFFER_DURATION(buffer))) *end = pts + GST_BUFFER_DURATION(buffer);
}

/* A held pose's wait for its next look at the control file ends early when the element stops. */
static gboolean testcam_src_unlock(GstBaseSrc* base) {
    TestcamSrc* self = TESTCAM_SRC(base);
    GST_OBJECT_LOCK(self);
    self->flushing = TRUE;
    if (self->wait) gst_clock_id_unschedule(self->wait);
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

static gboolean testcam_src_unlock_stop(GstBaseSrc* base) {
    TestcamSrc* self = TESTCAM_SRC(base);
    GST_OBJECT_LOCK(self);
    self->flushing = FALSE;
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

static FileMark file_mark(const char* path) {
    FileMark mark = {0};
    struct stat info;
    if (stat(path, &info) != 0) return mark;
    mark.present = TRUE;
    mark.device = info.st_dev;
    mark.inode = info.st_ino;
    mark.size = info.st_size;
    mark.modified = info.st_mtim;
    mark.changed = info.st_ctim;
    return mark;
}

static gboolean same_mark(const FileMark* a, const FileMark* b) {
    if (a->present != b->present) return FALSE;
    return !a->present ||
           (a->device == b->device && a->inode == b->inode && a->size == b->size &&
            a->modified.tv_sec == b->modified.tv_sec && a->modified.tv_nsec == b->modified.tv_nsec &&
            a->changed.tv_sec == b->changed.tv_sec && a->changed.tv_nsec == b->changed.tv_nsec);
}

/* The pose a control file names, counted from 1, as an index below `count`; -1 (said on the error
 * output) when it names none. */
static gint read_pose(const char* path, guint count) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        g_printerr("test camera: %s: cannot open %s: %s\n", POSE_VARIABLE, path, g_strerror(errno));
        return -1;
    }
    char text[MAX_POSE_BYTES + 1];
    struct stat info;
    ssize_t got = -1;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        do got = read(fd, text, MAX_POSE_BYTES + 1);
        while (got < 0 && errno == EINTR);
    }
    close(fd);
    gint pose = 0;
    if (got > 0 && (gsize)got <= MAX_POSE_BYTES) {
        text[got] = '\0';
        g_strstrip(text);
        if (!parse_int(text, 1, (gint)MIN(count, (guint)G_MAXINT), &pose)) pose = 0;
    }
    if (pose == 0) {
        g_printerr("test camera: %s: %s does not name a pose from 1 to %u; the camera keeps its pose\n",
                   POSE_VARIABLE, path, count);
        return -1;
    }
    return pose - 1;
}

/* The running time now, 0 before the element has a clock. */
static GstClockTime running_time(TestcamSrc* self) {
    GstClockTime now = 0;
    GstClock* clock = gst_element_get_clock(GST_ELEMENT(self));
    if (clock) {
        const GstClockTime at = gst_clock_get_time(clock);
        const GstClockTime base_time = gst_element_get_base_time(GST_ELEMENT(self));
        if (at > base_time) now = at - base_time;
        gst_object_unref(clock);
    }
    return now;
}

/* Waits until the running time reaches `when`; FALSE when the element stopped meanwhile. */
static gboolean wait_for(TestcamSrc* self, GstClockTime when) {
    GstClock* clock = gst_element_get_clock(GST_ELEMENT(self));
    if (!clock) {
        /* Not playing yet: nothing to stamp a frame against; look again shortly. */
        g_usleep(10 * 1000);
        GST_OBJECT_LOCK(self);
        const gboolean go_on = !self->flushing;
        GST_OBJECT_UNLOCK(self);
        return go_on;
    }
    const GstClockTime base_time = gst_element_get_base_time(GST_ELEMENT(self));
    GST_OBJECT_LOCK(self);
    if (self->flushing) {
        GST_OBJECT_UNLOCK(self);
        gst_object_unref(clock);
        return FALSE;
    }
    self->wait = gst_clock_new_single_shot_id(clock, base_time + when);
    GstClockID wait = gst_clock_id_ref(self->wait);
    GST_OBJECT_UNLOCK(self);
    const GstClockReturn result = gst_clock_id_wait(wait, NULL);
    GST_OBJECT_LOCK(self);
    gst_clock_id_unref(self->wait);
    self->wait = NULL;
    GST_OBJECT_UNLOCK(self);
    gst_clock_id_unref(wait);
    gst_object_unref(clock);
    return result != GST_CLOCK_UNSCHEDULED;
}

/* With a control file: looks at it once a frame's time and sends the pose it names, a few frames,
 * each time it is replaced (and at the start), and nothing in between. Gives the frame to send and
 * its time, or GST_FLOW_FLUSHING when the element stops meanwhile. */
static GstFlowReturn next_held_frame(TestcamSrc* self, guint* index, GstClockTime* pts) {
    const Video* video = self->video;
    if (!GST_CLOCK_TIME_IS_VALID(self->first_time)) {
        self->first_time = running_time(self);
        self->next_time = self->first_time;
    }
    for (;;) {
        if (!wait_for(self, self->next_time)) return GST_FLOW_FLUSHING;
        /* Stamped with the time it is sent, even when a busy machine woke the camera late. */
        const GstClockTime now = MAX(self->next_time, running_time(self));
        self->next_time = now + frame_duration(video);
        const FileMark mark = file_mark(self->pose_file);
        if (!same_mark(&mark, &self->mark)) {
            self->mark = mark;
            const gint pose = mark.present ? read_pose(self->pose_file, video->offsets->len) : -1;
            if (pose >= 0) {
                self->pose = (guint)pose;
                self->still_owed = HELD_FRAMES;
            }
        }
        if (self->still_owed > 0) {
            self->still_owed--;
            *index = self->pose;
            *pts = now;
            return GST_FLOW_OK;
        }
    }
}

static GstFlowReturn testcam_src_create(GstPushSrc* push, GstBuffer** out) {
    TestcamSrc* self = TESTCAM_SRC(push);
    const Video* video = self->video;
    if (!video) return GST_FLOW_FLUSHING;
    const GstClockTime duration = frame_duration(video);
    guint index = 0;
    GstClockTime pts = 0;
    if (self->pose_file) {
        const GstFlowReturn waited = next_held_frame(self, &index, &pts);
        if (waited != GST_FLOW_OK) return waited;
    } else {
        if (!GST_CLOCK_TIME_IS_VALID(self->first_time)) {
            /* The first frame is due now: the running time at which it is made. */
            self->first_time = running_time(self);
        }
        index = (guint)(self->frames_sent % video->offsets->len);
        pts = self->first_time + self->frames_sent * duration;
    }
    GBytes* picture =
        g_bytes_new_from_bytes(video->data, g_array_index(video->offsets, gsize, index), video->frame_size);
    GstBuffer* buffer = gst_buffer_new_wrapped_bytes(picture);
    g_bytes_unref(picture);
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(buffer) = duration;
    GST_BUFFER_OFFSET(buffer) = self->frames_sent;
    GST_BUFFER_OFFSET_END(buffer) = self->frames_sent + 1;
    self->frames_sent++;
    *out = buffer;
    return GST_FLOW_OK;
}

static void testcam_src_class_init(TestcamSrcClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstBaseSrcClass* base_class = GST_BASE_SRC_CLASS(klass);
    object_class->set_property = testcam_src_set_property;
    object_class->get_property = testcam_src_get_property;
    object_class->finalize = testcam_src_finalize;
    g_object_class_install_property(
        object_class, PROP_LOCATION,
        g_param_spec_string("location", "Location", "The Y4M video (4:2:0) to play", NULL,
                            G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
    g_object_class_install_property(
        object_class, PROP_POSE_FILE,
        g_param_spec_string("pose-file", "Pose file",
                            "A file naming the frame to hold (from 1); unset, the video plays", NULL,
                            G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
    gst_element_class_set_static_metadata(element_class, DEVICE_NAME, "Source/Video",
                                          "Plays a Y4M video as a live camera, for tests", "Kelvaris tests");
    gst_element_class_add_static_pad_template(element_class, &src_template);
    base_class->start = testcam_src_start;
    base_class->stop = testcam_src_stop;
    base_class->get_caps = testcam_src_get_caps;
    base_class->query = testcam_src_query;
    base_class->get_times = testcam_src_get_times;
    base_class->unlock = testcam_src_unlock;
    base_class->unlock_stop = testcam_src_unlock_stop;
    GST_PUSH_SRC_CLASS(klass)->create = testcam_src_create;
}

static void testcam_src_init(TestcamSrc* self) {
    gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
    self->first_time = GST_CLOCK_TIME_NONE;
}

/* ---- the device and its provider ------------------------------------------------------------ */

#define TESTCAM_TYPE_DEVICE (testcam_device_get_type())
G_DECLARE_FINAL_TYPE(TestcamDevice, testcam_device, TESTCAM, DEVICE, GstDevice)

struct _TestcamDevice {
    GstDevice parent;
    gchar* location;
    gchar* pose_file;
};

G_DEFINE_TYPE(TestcamDevice, testcam_device, GST_TYPE_DEVICE)

static GstElement* testcam_device_create_element(GstDevice* device, const gchar* name) {
    GstElement* element = gst_element_factory_make("testcamsrc", name);
    if (element)
        g_object_set(element, "location", TESTCAM_DEVICE(device)->location, "pose-file",
                     TESTCAM_DEVICE(device)->pose_file, NULL);
    return element;
}

static gboolean testcam_device_reconfigure_element(GstDevice* device, GstElement* element) {
    if (!TESTCAM_IS_SRC(element)) return FALSE;
    g_object_set(element, "location", TESTCAM_DEVICE(device)->location, "pose-file",
                 TESTCAM_DEVICE(device)->pose_file, NULL);
    return TRUE;
}

static void testcam_device_finalize(GObject* object) {
    g_free(TESTCAM_DEVICE(object)->location);
    g_free(TESTCAM_DEVICE(object)->pose_file);
    G_OBJECT_CLASS(testcam_device_parent_class)->finalize(object);
}

static void testcam_device_class_init(TestcamDeviceClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = testcam_device_finalize;
    GST_DEVICE_CLASS(klass)->create_element = testcam_device_create_element;
    GST_DEVICE_CLASS(klass)->reconfigure_element = testcam_device_reconfigure_element;
}

static void testcam_device_init(TestcamDevice* self) {
    (void)self;
}

#define TESTCAM_TYPE_PROVIDER (testcam_provider_get_type())
G_DECLARE_FINAL_TYPE(TestcamProvider, testcam_provider, TESTCAM, PROVIDER, GstDeviceProvider)

struct _TestcamProvider {
    GstDeviceProvider parent;
};

G_DEFINE_TYPE(TestcamProvider, testcam_provider, GST_TYPE_DEVICE_PROVIDER)

/* One camera when the variable names a video that plays; none otherwise (said on the error output,
 * since nobody else would see why the camera is missing). With a pose file, it holds poses. */
static GList* testcam_provider_probe(GstDeviceProvider* provider) {
    (void)provider;
    const gchar* location = g_getenv(VIDEO_VARIABLE);
    if (!location || !*location) return NULL;
    GError* error = NULL;
    Video* video = video_load(location, &error);
    if (!video) {
        g_printerr("test camera: %s: %s\n", VIDEO_VARIABLE, error->message);
        g_error_free(error);
        return NULL;
    }
    GstCaps* caps = video_caps(video);
    video_free(video);
    GstStructure* properties = gst_structure_new("testcam-properties", "is-default", G_TYPE_BOOLEAN, TRUE,
                                                 "device.path", G_TYPE_STRING, location, NULL);
    TestcamDevice* device = g_object_new(TESTCAM_TYPE_DEVICE, "display-name", DEVICE_NAME, "device-class",
                                         "Video/Source", "caps", caps, "properties", properties, NULL);
    device->location = g_strdup(location);
    const gchar* pose_file = g_getenv(POSE_VARIABLE);
    device->pose_file = pose_file && *pose_file ? g_strdup(pose_file) : NULL;
    gst_caps_unref(caps);
    gst_structure_free(properties);
    return g_list_append(NULL, device);
}

static void testcam_provider_class_init(TestcamProviderClass* klass) {
    GstDeviceProviderClass* provider_class = GST_DEVICE_PROVIDER_CLASS(klass);
    provider_class->probe = testcam_provider_probe;
    gst_device_provider_class_set_static_metadata(
        provider_class, "Kelvaris test camera provider", "Source/Video",
        "Offers the test camera when " VIDEO_VARIABLE " names a video", "Kelvaris tests");
}

static void testcam_provider_init(TestcamProvider* self) {
    (void)self;
}

/* ---- the plug-in ---------------------------------------------------------------------------- */

static gboolean plugin_init(GstPlugin* plugin) {
    return gst_element_register(plugin, "testcamsrc", GST_RANK_NONE, TESTCAM_TYPE_SRC) &&
           gst_device_provider_register(plugin, "testcamdeviceprovider", GST_RANK_PRIMARY,
                                        TESTCAM_TYPE_PROVIDER);
}

#define PACKAGE "kelvaris-tests"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, testcam, "A test camera playing a Y4M video",
                  plugin_init, "0.1", "Proprietary", PACKAGE, "Kelvaris")
