#!/usr/bin/python3
"""The live-preview wall's part of a management server scenario: one
enterprise, one project, two regions and 64 cameras whose preview channels
hand out the camera wall's mounts (tests/peers/rtsp_cameras.py).

    preview_wall.py --rtsp-port P [--cameras 64] [--user u --password p]
                    [--seed N] [--out FILE] [--refuse N ...]
                    [--other-user NAME --other-cameras K]

writes {"device_lists": ..., "stream_devices": ...}, to be merged into the
scenario's "business". Camera n is "CAMnn" named "cam-nn", online, with
every preview road and full permissions; cam-00 .. cam-03 are the region
"Four" (R0001), the rest its child region "Rest" (R0002). A camera's
preview URL is rtsp://USER:PASSWORD@127.0.0.1:P/cam/nn; a camera named by
--refuse is handed out /refused/nn instead, a mount the wall does not
serve, so its DESCRIBE is answered 404.

With --other-user, the account NAME sees a wall of its own instead
("user_device_lists", device_lists.py): the K cameras after the first
wall's, CAMnn named "cam-nn" as above on their mounts /cam/nn, in the
project "Yard" (P0002) of the enterprise "Enterprise B", region "Gate"
(R0003); none of the first wall's.
"""

import argparse
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from server.gen_scenario import Maker, write  # noqa: E402

PROJECT = "P0001"
FIRST_REGION = 4  # cameras in the first region
OTHER_PROJECT = "P0002"


def lists_of(m, numbers, project, regions, first_region, names, port, user, password, refused=()):
    """The device lists of cameras `numbers` in `regions` (the first
    `first_region` cameras in the first region, the rest in the second), and
    their stream channels. `names`: (enterprise id, its name, project name)."""
    devices, storages, streams = [], {}, {}
    for i, n in enumerate(numbers):
        region = regions[0 if i < first_region else 1]
        rec = m.device(project, region["regionId"])
        dev_id = "CAM%02d" % n
        storages[dev_id] = m.storages.pop(rec["deviceIndex"])
        rec.update({"deviceIndex": dev_id, "deviceName": "cam-%02d" % n, "regionName": region["regionName"],
                    "projectName": names[2]})
        rec["extend"]["permissionList"] = [0, 1, 2]
        rec["extend"]["previewCapability"]["preview"] = ["local", "p2p", "relay"]
        devices.append(rec)
        mount = "refused" if n in refused else "cam"
        streams[dev_id] = {"session_id": "s-" + dev_id,
                           "url": "rtsp://%s:%s@127.0.0.1:%d/%s/%02d" % (user, password, port, mount, n)}
    lists = {"enterprises": [{"enterpriseId": names[0], "enterpriseName": names[1], "projects": [project]}],
             "projects": [{"projectId": project, "projectName": names[2], "enterpriseId": names[0]}],
             "regions": regions, "devices": devices, "storages": storages}
    return lists, streams


def wall(rng, cameras, port, user, password, refused=(), other_user=None, other_cameras=0):
    m = Maker(rng)
    regions = [{"regionId": "R0001", "parentId": "", "projectId": PROJECT, "regionName": "Four"},
               {"regionId": "R0002", "parentId": "R0001", "projectId": PROJECT, "regionName": "Rest"}]
    lists, streams = lists_of(m, range(cameras), PROJECT, regions, FIRST_REGION,
                              ("E0001", "Enterprise", "Wall"), port, user, password, refused)
    out = {"device_lists": lists, "stream_devices": streams}
    if other_user:
        gate = [{"regionId": "R0003", "parentId": "", "projectId": OTHER_PROJECT, "regionName": "Gate"}]
        other, other_streams = lists_of(m, range(cameras, cameras + other_cameras), OTHER_PROJECT, gate,
                                        other_cameras, ("E0002", "Enterprise B", "Yard"), port, user, password)
        out["user_device_lists"] = {other_user: other}
        streams.update(other_streams)
    return out


def main(argv=None):
    p = argparse.ArgumentParser(description="the preview wall's device lists and stream channels")
    p.add_argument("--rtsp-port", type=int, required=True)
    p.add_argument("--cameras", type=int, default=64)
    p.add_argument("--user", default="u")
    p.add_argument("--password", default="p")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--out")
    p.add_argument("--refuse", type=int, action="append", default=[], help="a camera whose mount is refused")
    p.add_argument("--other-user", help="an account with a wall of its own")
    p.add_argument("--other-cameras", type=int, default=4, help="the cameras of that wall")
    a = p.parse_args(argv)
    if not 0 < a.cameras + (a.other_cameras if a.other_user else 0) <= 100:
        p.error("--cameras (and --other-cameras) must make 1..100")
    write(a.out, wall(random.Random(a.seed), a.cameras, a.rtsp_port, a.user, a.password, set(a.refuse),
                      a.other_user, a.other_cameras))


if __name__ == "__main__":
    main()
