#!/usr/bin/python3
"""A wall of RTSP cameras for end-to-end tests: gst-rtsp-server on
127.0.0.1 with Digest authentication and one shared mount per camera,
/cam/00 ... /cam/NN, each looping an ffmpeg-made H.264 file of its own
(testsrc2, 25 fps, an I frame every 25, no B frames) over RTP/AVP/TCP.

  rtsp_cameras.py --ready-file F --log L [--frame-log FL] [--cameras 64]
                  [--size 640x360] [--media-dir D] [--user u --password p]

What a camera's picture carries, so a reader of the screen can tell which
camera a cell shows and which frame (tests/support/fbprobe reads it):
  - its number, drawn large in the middle;
  - the code band, the top eighth of the picture: 16 blocks across, the
    camera number's 8 bits (most significant first, white = 1) and then
    their complement, so a misread band fails its own check;
  - the frame band, the bottom eighth: 16 blocks, the frame's index in the
    file (0 .. frames-1), most significant bit first.

Once listening, the ready file (written whole) holds "rtsp=PORT". The log
holds one JSON object per DESCRIBE, PLAY, PAUSE and TEARDOWN:
{"event": METHOD, "path": "/cam/03", "auth": "Digest"}; a DESCRIBE of a
mount the wall does not serve (answered 404) is logged too, and so is the
first DESCRIBE of a mount named by --refuse-once, answered 503 with
"status": 503 in its line (a camera that is busy once). The frame log holds
one line per frame as its payloader takes it, "MOUNT INDEX MONOTONIC_NS"
(CLOCK_MONOTONIC, the clock the client's own time stamps use).
"""
import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gst_rtsp_server import GLib, Gst, GstRtsp, GstRtspServer, log_requests, require_auth  # noqa: E402

BLOCKS = 16
FRAME_NS = 40 * 1000 * 1000  # 25 fps
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


def code_bits(number):
    """The code band's 16 blocks: the number's 8 bits, then their complement."""
    bits = [(number >> (7 - k)) & 1 for k in range(8)]
    return bits + [1 - b for b in bits]


def filter_chain(number, frames):
    band = "ih/8"
    parts = ["drawbox=x=0:y=0:w=iw:h=%s:color=black:t=fill" % band]
    for k, bit in enumerate(code_bits(number)):
        if bit:
            parts.append("drawbox=x=%d*iw/%d:y=0:w=iw/%d:h=%s:color=white:t=fill" % (k, BLOCKS, BLOCKS, band))
    parts.append("drawbox=x=0:y=ih-%s:w=iw:h=%s:color=black:t=fill" % (band, band))
    for k in range(BLOCKS):
        weight = 1 << (BLOCKS - 1 - k)
        if weight >= frames:
            continue  # never set: stays black
        parts.append("drawbox=x=%d*iw/%d:y=ih-%s:w=iw/%d:h=%s:color=white:t=fill:enable='mod(floor(n/%d),2)'"
                     % (k, BLOCKS, band, BLOCKS, band, weight))
    parts.append("drawtext=fontfile=%s:text='%02d':fontsize=h/3:fontcolor=white:box=1:boxcolor=black:"
                 "x=(w-tw)/2:y=(h-th)/2" % (FONT, number))
    return ",".join(parts)


def make_media(path, number, size, frames):
    """An Annex B H.264 file of `frames` frames for camera `number`; kept
    when it is there already (the same name means the same picture)."""
    if os.path.exists(path):
        return
    part = "%s.%d.part" % (path, os.getpid())
    argv = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
            "-i", "testsrc2=size=%s:rate=25" % size, "-frames:v", str(frames),
            "-vf", filter_chain(number, frames), "-c:v", "libx264", "-preset", "veryfast",
            "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p", "-x264-params", "repeat-headers=1",
            "-f", "h264", part]
    subprocess.run(argv, check=True)
    os.replace(part, path)


def write_whole(path, text):
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


class FrameLog:
    """The frame log; written from the streaming threads of every mount."""

    def __init__(self, path):
        # Guards the file: one line is written whole.
        self.lock = threading.Lock()
        self.file = open(path, "a", buffering=1) if path else None

    def write(self, mount, index):
        if not self.file:
            return
        now = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        with self.lock:
            self.file.write("%s %d %d\n" % (mount, index, now))


def camera_factory(mount, media, frames, frame_log):
    factory = GstRtspServer.RTSPMediaFactory()
    # The file is read again at its end, so a camera never ends; the parser
    # stamps the frames at the stream's 25 fps.
    factory.set_launch(
        "( multifilesrc location=%s loop=true caps=video/x-h264,stream-format=byte-stream,framerate=25/1 "
        "! h264parse config-interval=-1 ! video/x-h264,stream-format=byte-stream,alignment=au "
        "! rtph264pay name=pay0 pt=96 config-interval=-1 )" % media)
    factory.set_shared(True)
    factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)

    def configure(_factory, gst_media):
        for i in range(gst_media.n_streams()):
            gst_media.get_stream(i).set_control("trackID=%d" % i)
        pay = gst_media.get_element().get_by_name("pay0")
        sent = [0]

        def probe(_pad, info):
            # The parser stamps a looped file's frames with decoding times
            # only; the payloader takes the presentation time, which with no
            # B frames is the same.
            buffer = info.get_buffer()
            buffer.pts = sent[0] * FRAME_NS
            buffer.dts = buffer.pts
            frame_log.write(mount, sent[0] % frames)
            sent[0] += 1
            return Gst.PadProbeReturn.OK

        pay.get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, probe)

    factory.connect("media-configure", configure)
    return factory


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ready-file", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--frame-log", default="")
    ap.add_argument("--port", default="0")
    ap.add_argument("--cameras", type=int, default=64)
    ap.add_argument("--size", default="640x360")
    ap.add_argument("--frames", type=int, default=100, help="frames in each file (the frame band's period)")
    ap.add_argument("--media-dir", default="", help="where the files are made (default: beside the log)")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--user", default="u")
    ap.add_argument("--password", default="p")
    ap.add_argument("--refuse-once", action="append", default=[], metavar="MOUNT",
                    help="answer the first DESCRIBE of MOUNT (/cam/03) with 503")
    args = ap.parse_args()
    if not 0 < args.cameras <= 256 or not 0 < args.frames < (1 << BLOCKS):
        print("--cameras must be 1..256 and --frames 1..65535", file=sys.stderr)
        return 2

    media_dir = args.media_dir or os.path.dirname(os.path.abspath(args.log))
    os.makedirs(media_dir, exist_ok=True)
    files = [os.path.join(media_dir, "cam-%02d-%s-%d.h264" % (n, args.size, args.frames))
             for n in range(args.cameras)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for f in [pool.submit(make_media, files[n], n, args.size, args.frames) for n in range(args.cameras)]:
            f.result()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(args.port)
    frame_log = FrameLog(args.frame_log)
    factories = []
    for n in range(args.cameras):
        mount = "/cam/%02d" % n
        factory = camera_factory(mount, files[n], args.frames, frame_log)
        factories.append(factory)
        server.get_mount_points().add_factory(mount, factory)
    require_auth(server, factories, "digest", args.user, args.password)

    log = open(args.log, "a", buffering=1)

    def emit(method, scheme, path):
        log.write(json.dumps({"event": method, "path": path, "auth": scheme}) + "\n")

    log_requests(server, emit, methods=("DESCRIBE", "PLAY", "PAUSE", "TEARDOWN"))
    served = set("/cam/%02d" % n for n in range(args.cameras))

    # Mounts whose next DESCRIBE is refused; touched on the server's thread only.
    refuse_next = set(args.refuse_once)

    # The server signals DESCRIBE only once it found the mount; an unknown
    # one is seen before that, and so is one refused here.
    def on_pre_describe(_client, ctx):
        path = ctx.uri.abspath if ctx.uri else ""
        res, value = ctx.request.get_header(GstRtsp.RTSPHeaderField.AUTHORIZATION, 0)
        scheme = value.split(" ", 1)[0] if res == GstRtsp.RTSPResult.OK and value else "none"
        if path in refuse_next:
            refuse_next.discard(path)
            log.write(json.dumps({"event": "DESCRIBE", "path": path, "auth": scheme, "status": 503}) + "\n")
            return GstRtsp.RTSPStatusCode.SERVICE_UNAVAILABLE
        if path not in served:
            emit("DESCRIBE", scheme, path)
        return GstRtsp.RTSPStatusCode.OK

    server.connect("client-connected", lambda _s, client: client.connect("pre-describe-request", on_pre_describe))
    if server.attach(None) == 0:
        print("cannot listen on port %s" % args.port, file=sys.stderr)
        return 1
    write_whole(args.ready_file, "rtsp=%d\n" % server.get_bound_port())
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
