#!/usr/bin/python3
"""The live-preview wall's part of a management server scenario: one
enterprise, one project, two regions and 64 cameras whose preview channels
hand out the camera wall's mounts (tests/peers/rtsp_cameras.py).

    preview_wall.py --rtsp-port P [--cameras 64] [--user u --password p]
                    [--seed N] [--out FILE] [--refuse N ...]

writes {"device_lists": ..., "stream_devices": ...}, to be merged into the
scenario's "business". Camera n is "CAMnn" named "cam-nn", online, with
every preview road and full permissions; cam-00 .. cam-03 are the region
"Four" (R0001), the rest its child region "Rest" (R0002). A camera's
preview URL is rtsp://USER:PASSWORD@127.0.0.1:P/cam/nn; a camera named by
--refuse is handed out /refused/nn instead, a mount the wall does not
serve, so its DESCRIBE is answered 404.
"""

import argparse
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from server.gen_scenario import Maker, write  # noqa: E402

PROJECT = "P0001"
FIRST_REGION = 4  # cameras in the first region


def wall(rng, cameras, port, user, password, refused=()):
    m = Maker(rng)
    regions = [{"regionId": "R0001", "parentId": "", "projectId": PROJECT, "regionName": "Four"},
               {"regionId": "R0002", "parentId": "R0001", "projectId": PROJECT, "regionName": "Rest"}]
    devices, storages, streams = [], {}, {}
    for n in range(cameras):
        region = regions[0 if n < FIRST_REGION else 1]
        rec = m.device(PROJECT, region["regionId"])
        dev_id = "CAM%02d" % n
        storages[dev_id] = m.storages.pop(rec["deviceIndex"])
        rec.update({"deviceIndex": dev_id, "deviceName": "cam-%02d" % n, "regionName": region["regionName"],
                    "projectName": "Wall"})
        rec["extend"]["permissionList"] = [0, 1, 2]
        rec["extend"]["previewCapability"]["preview"] = ["local", "p2p", "relay"]
        devices.append(rec)
        mount = "refused" if n in refused else "cam"
        streams[dev_id] = {"session_id": "s-" + dev_id,
                           "url": "rtsp://%s:%s@127.0.0.1:%d/%s/%02d" % (user, password, port, mount, n)}
    lists = {"enterprises": [{"enterpriseId": "E0001", "enterpriseName": "Enterprise", "projects": [PROJECT]}],
             "projects": [{"projectId": PROJECT, "projectName": "Wall", "enterpriseId": "E0001"}],
             "regions": regions, "devices": devices, "storages": storages}
    return {"device_lists": lists, "stream_devices": streams}


def main(argv=None):
    p = argparse.ArgumentParser(description="the preview wall's device lists and stream channels")
    p.add_argument("--rtsp-port", type=int, required=True)
    p.add_argument("--cameras", type=int, default=64)
    p.add_argument("--user", default="u")
    p.add_argument("--password", default="p")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--out")
    p.add_argument("--refuse", type=int, action="append", default=[], help="a camera whose mount is refused")
    a = p.parse_args(argv)
    if not 0 < a.cameras <= 100:
        p.error("--cameras must be 1..100")
    write(a.out, wall(random.Random(a.seed), a.cameras, a.rtsp_port, a.user, a.password, set(a.refuse)))


if __name__ == "__main__":
    main()
