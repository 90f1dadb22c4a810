#!/usr/bin/python3
"""An RTSP server for tests: gst-rtsp-server serving one file (or a launch
line) at one path, over RTP/AVP/TCP interleaved, with optional Basic or
Digest authentication. Each stream's control is "trackID=N". Every
DESCRIBE, PLAY and PAUSE is printed as a line "METHOD auth=SCHEME" (the
scheme of its Authorization header, "none" without one).

  gst_rtsp_server.py --port P --path /live (--media FILE | --launch LINE)
                     [--auth none|basic|digest --user U --password W]
"""
import argparse
import os
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402


def launch_for(media, codecs):
    parts = ["filesrc location=%s ! qtdemux name=d" % media]
    n = 0
    video, audio = codecs.split(",")
    if video == "h264":
        parts.append("d.video_0 ! queue ! h264parse config-interval=-1 ! rtph264pay name=pay%d pt=96 "
                     "config-interval=-1" % n)
        n += 1
    elif video == "h265":
        parts.append("d.video_0 ! queue ! h265parse config-interval=-1 ! rtph265pay name=pay%d pt=96 "
                     "config-interval=-1" % n)
        n += 1
    if audio == "aac":
        parts.append("d.audio_0 ! queue ! aacparse ! rtpmp4gpay name=pay%d pt=97" % n)
    return "( " + " ".join(parts) + " )"


def require_auth(server, factories, scheme, user, password):
    """Basic or Digest ("none" leaves the server open) for one account that
    may reach and construct every factory given."""
    if scheme == "none":
        return
    auth = GstRtspServer.RTSPAuth()
    token = GstRtspServer.RTSPToken()
    token.set_string("media.factory.role", "user")
    if scheme == "basic":
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(user, password), token)
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
    else:
        auth.add_digest(user, password, token)
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
    server.set_auth(auth)
    permissions = GstRtspServer.RTSPPermissions()
    permissions.add_permission_for_role("user", "media.factory.access", True)
    permissions.add_permission_for_role("user", "media.factory.construct", True)
    for factory in factories:
        factory.set_permissions(permissions)


def _scheme_of(ctx):
    try:
        res, value = ctx.request.get_header(GstRtsp.RTSPHeaderField.AUTHORIZATION, 0)
    except (AttributeError, TypeError):
        return "unknown"
    if res != GstRtsp.RTSPResult.OK or not value:
        return "none"
    return value.split(" ", 1)[0]


def _path_of(ctx):
    try:
        return ctx.uri.abspath
    except AttributeError:
        return ""


REQUEST_SIGNALS = (("describe-request", "DESCRIBE"), ("play-request", "PLAY"), ("pause-request", "PAUSE"),
                   ("teardown-request", "TEARDOWN"))


def log_requests(server, emit, methods=("DESCRIBE", "PLAY", "PAUSE")):
    """Calls emit(METHOD, scheme of its Authorization header or "none",
    path) for every request of `methods` a client sends."""
    def on_client(_server, client):
        for signal, method in REQUEST_SIGNALS:
            if method in methods:
                client.connect(signal, lambda _c, ctx, m=method: emit(m, _scheme_of(ctx), _path_of(ctx)))

    server.connect("client-connected", on_client)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", required=True)
    ap.add_argument("--path", default="/live")
    ap.add_argument("--media")
    ap.add_argument("--codecs", default="h264,aac")
    ap.add_argument("--launch")
    ap.add_argument("--auth", default="none")
    ap.add_argument("--user", default="")
    ap.add_argument("--password", default="")
    ap.add_argument("--shared", action="store_true")
    args = ap.parse_args()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(args.port)
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(args.launch or launch_for(args.media, args.codecs))
    factory.set_shared(args.shared)
    factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)

    def configure(_factory, media):
        for i in range(media.n_streams()):
            media.get_stream(i).set_control("trackID=%d" % i)

    factory.connect("media-configure", configure)

    require_auth(server, [factory], args.auth, args.user, args.password)

    log_requests(server, lambda method, scheme, _path: print("%s auth=%s" % (method, scheme), flush=True))
    server.get_mount_points().add_factory(args.path, factory)
    if server.attach(None) == 0:
        print("cannot listen on port %s" % args.port, file=sys.stderr)
        return 1
    print("listening on %s" % args.port, flush=True)
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
