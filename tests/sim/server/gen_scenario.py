#!/usr/bin/python3
"""Makes the device lists of an enterprise for the simulated platform
(device_lists.py): its projects, their region trees, devices with recorder
channels, and the storages of every device and channel.

    gen_scenario.py --seed N --size small|large [--out FILE]

The seed is printed on stderr; the same seed and size give the same file.

small: one enterprise, one project "P0001" with the region tree R0001 (root)
> R0002, R0003 > R0004, and 25 devices: one offline, one two-sensor camera,
one fisheye, permission lists [], [1] and [5], three recorders of 4 channels
(the last channel of the first in another region than its recorder; the third
typed "networkvideorecorder"), storage types 1, 2 and 4.

large: one enterprise of 20 projects, 10 regions each (200), 5,000 devices:
4,750 cameras and 250 recorders of 8 channels.

    gen_scenario.py --seed N --recordings

instead writes the "business"."recordings" table of playback.py for the
source GENCAM1 on GENNVR1, over three server days (UTC+8): 120 one-minute
recordings on 2024-03-12, 600 on 2024-03-13, and on 2024-03-14 one
recording of every record-type class (1, 26, 66, 11, 27, 56, 5, 6, 7, 4 and
ordinary types), multi-element "videoType" lists, and segments across the
UTC+8 midnight and across the midnights of UTC and UTC+1.
"""

import argparse
import datetime
import json
import random
import sys

RECORDER = "NETWORKVIDEORECORDER"
STORAGE_TYPES = (1, 2, 4)


def capability(rng, fisheye=False, sensors=()):
    return {"mediaEncrypt": rng.choice(["0", "1"]), "authEncrypt": rng.choice(["0", "1"]),
            "msgPush": "1", "sslCerVersion": "1", "korrinMsgPush": "1",
            "fishEye": "1" if fisheye else "0", "remoteWebManage": "0",
            "streamingSupportVersions": rng.choice([[], ["1.0", "2.0"]]),
            "relaySupportVersions": rng.choice([[], ["1.3"]]),
            "p2pSupportVersions": rng.choice([[], ["1.1", "1.2"]]),
            "download": rng.choice([["video"], ["video", "picture"], ["thumbnail"], []]),
            "playback": rng.choice([["p2p", "relay"], ["local"], []]),
            "preview": rng.choice([["local", "p2p", "relay"], ["localRtspNetAdapt"], []]),
            "channelInfoVos": [{"channelName": name, "channelId": n + 1, "sensorType": kind,
                                "msgPush": "1"} for n, (name, kind) in enumerate(sensors)]}


class Maker:
    def __init__(self, rng):
        self.rng = rng
        self.serial = 0
        self.storages = {}
        self.storage_serial = 0

    def next_id(self, prefix):
        self.serial += 1
        return "%s%06d" % (prefix, self.serial)

    def address(self):
        r = self.rng
        return "10.%d.%d.%d" % (r.randrange(256), r.randrange(256), r.randrange(1, 255)), \
            "-".join("%02x" % r.randrange(256) for _ in range(6))

    def add_storages(self, device_id, owner=None):
        kind = STORAGE_TYPES[self.storage_serial % len(STORAGE_TYPES)]
        self.storage_serial += 1
        stores = [{"storageType": kind, "storageDevId": owner or device_id,
                   "storageDevName": "store of " + (owner or device_id),
                   "protocol": self.rng.choice(["rtsp", "http", "private"])}]
        if self.storage_serial % 3 == 0:
            stores.append({"storageType": 4, "storageDevId": "CLOUD0001",
                           "storageDevName": "cloud", "protocol": "https"})
        self.storages[device_id] = stores

    def device(self, project, region, kind="IPC", permissions=(0, 1, 2), online=True,
               fisheye=False, sensors=(), channels=()):
        dev_id = self.next_id("NVR" if channels else "DEV")
        ip, mac = self.address()
        rec = {"deviceIndex": dev_id, "deviceName": "%s %s" % (kind.title(), dev_id[-4:]),
               "deviceType": kind, "deviceStatus": 1 if online else 0,
               "deviceModel": self.rng.choice(["SC-B100", "SC-D200", "SR-N08"]), "ip": ip,
               "mac": mac, "regionName": "region " + region, "parentId": "",
               "regionId": region, "projectId": project, "projectName": "project " + project,
               "firmwareVer": "1.0.%d" % self.rng.randrange(10), "hardwareVer": "1.0",
               "managerAuthType": self.rng.choice([0, 1, 2]), "msgAuthType": 1,
               "extend": {"ipcNum": len(channels), "connectedIpcNum": len(channels),
                          "isMultiSensor": "1" if sensors else self.rng.choice(["0", ""]),
                          "channelList": [], "cloudStorageVersion": self.rng.choice(["1", "2"]),
                          "previewCapability": capability(self.rng, fisheye, sensors),
                          "permissionList": list(permissions)}}
        for number, ch_region in enumerate(channels, 1):
            ch_id = self.next_id("CHN")
            ch_ip, ch_mac = self.address()
            rec["extend"]["channelList"].append({
                "deviceIndex": ch_id, "deviceName": "Channel %d of %s" % (number, dev_id),
                "deviceType": "IPC", "deviceStatus": self.rng.choice([0, 1]), "ip": ch_ip,
                "mac": ch_mac, "regionName": "region " + ch_region,
                "parentDeviceName": rec["deviceName"], "parentId": dev_id, "regionId": ch_region,
                "projectId": project, "projectName": rec["projectName"],
                "managerAuthType": self.rng.choice([0, 1]), "msgAuthType": 1, "channel": number,
                "permissionList": self.rng.choice([[0, 1, 2], [0, 1], [1]]), "hasPassword": 1,
                "activeSupport": 1, "fishEye": self.rng.choice(["0", "1"]), "isMultiSensor": "0"})
            self.add_storages(ch_id, dev_id)
        self.add_storages(dev_id)
        return rec


def region_tree(project, first, count):
    """`count` regions of `project`, numbered from `first`: a root, then
    every region under the one count/3 places before it (a tree three deep
    and more)."""
    regions = []
    for n in range(count):
        rid = "R%04d" % (first + n)
        parent = "" if n == 0 else "R%04d" % (first + (n - 1) // 3)
        regions.append({"regionId": rid, "parentId": parent, "projectId": project,
                        "regionName": "Region %d" % (first + n)})
    return regions


def small(rng):
    m = Maker(rng)
    project = "P0001"
    regions = region_tree(project, 1, 4)
    ids = [r["regionId"] for r in regions]
    devices = [
        m.device(project, ids[0], online=False),
        m.device(project, ids[1], sensors=(("Panorama", "panorama"), ("Close-up", "ptz"))),
        m.device(project, ids[1], fisheye=True),
        m.device(project, ids[2], permissions=()),
        m.device(project, ids[2], permissions=(1,)),
        m.device(project, ids[3], permissions=(5,)),
        m.device(project, ids[0], kind=RECORDER, channels=(ids[0], ids[0], ids[0], ids[3])),
        m.device(project, ids[1], kind=RECORDER, channels=(ids[1],) * 4),
        m.device(project, ids[2], kind="networkvideorecorder", channels=(ids[2],) * 4),
    ]
    while len(devices) < 25:
        devices.append(m.device(project, ids[len(devices) % 4]))
    projects = [{"projectId": project, "projectName": "Small project", "enterpriseId": "E0001"}]
    return projects, regions, devices, m.storages


def large(rng):
    m = Maker(rng)
    projects, regions, devices = [], [], []
    for p in range(20):
        project = "P%04d" % (p + 1)
        projects.append({"projectId": project, "projectName": "Project %d" % (p + 1),
                         "enterpriseId": "E0001"})
        tree = region_tree(project, p * 10 + 1, 10)
        regions += tree
        ids = [r["regionId"] for r in tree]
        for n in range(250):
            region = ids[n % 10]
            # 12 or 13 recorders a project, 250 in all.
            if n % 20 == 0 and not (p % 2 == 1 and n == 240):
                devices.append(m.device(project, region, kind=RECORDER, channels=(region,) * 8))
            else:
                devices.append(m.device(project, region))
    return projects, regions, devices, m.storages


RECORDING_SOURCE = "GENCAM1|GENNVR1"
CLASS_TYPES = (1, 26, 66, 11, 27, 56, 5, 6, 7, 4, 0, 2, 3)


def day_start(year, month, day):
    """Midnight at UTC+8, in seconds since 1970."""
    zone = datetime.timezone(datetime.timedelta(hours=8))
    return int(datetime.datetime(year, month, day, tzinfo=zone).timestamp())


def recordings(rng):
    items = []
    first = day_start(2024, 3, 12)
    for n in range(120):
        t = first + 6 * 3600 + 60 * n
        items.append({"start": t, "end": t + 59, "types": [str(rng.choice(CLASS_TYPES))], "size": "1024"})
    second = day_start(2024, 3, 13)
    for n in range(600):
        t = second + 60 * n
        items.append({"start": t, "end": t + 59, "types": [str(rng.choice(CLASS_TYPES))], "size": "2048"})
    third = day_start(2024, 3, 14)
    for n, kind in enumerate(CLASS_TYPES):
        t = third + 10 * 3600 + 120 * n
        items.append({"start": t, "end": t + 100, "types": [str(kind)], "size": "512"})
    # Bit lists: [4, 0] reads as one type 3, [0, 1, 0] as 33.
    items.append({"start": third + 12 * 3600, "end": third + 12 * 3600 + 60, "types": ["4", "0"], "size": "1"})
    items.append({"start": third + 13 * 3600, "end": third + 13 * 3600 + 60, "types": ["0", "1", "0"],
                  "size": "1"})
    # Across the UTC+8 midnight that starts the third day, and across the
    # midnights of UTC (08:00 at UTC+8) and UTC+1 (07:00).
    for edge in (third, third + 8 * 3600, third + 7 * 3600):
        items.append({"start": edge - 600, "end": edge + 600, "types": ["2"], "size": "64"})
    return {RECORDING_SOURCE: items}


def main(argv=None):
    p = argparse.ArgumentParser(description="device lists of an enterprise")
    p.add_argument("--seed", type=int, default=None)
    p.add_argument("--size", choices=("small", "large"), default="small")
    p.add_argument("--recordings", action="store_true", help="write the recording table instead")
    p.add_argument("--out", help="file to write (default: standard output)")
    a = p.parse_args(argv)
    seed = a.seed if a.seed is not None else random.SystemRandom().randrange(2 ** 31)
    print("gen_scenario seed %d size %s" % (seed, "recordings" if a.recordings else a.size), file=sys.stderr)
    rng = random.Random(seed)
    if a.recordings:
        write(a.out, recordings(rng))
        return
    projects, regions, devices, storages = (small if a.size == "small" else large)(rng)
    data = {"enterprises": [{"enterpriseId": "E0001", "enterpriseName": "Enterprise",
                             "projects": [x["projectId"] for x in projects]}],
            "projects": projects, "regions": regions, "devices": devices, "storages": storages}
    write(a.out, data)


def write(out, data):
    text = json.dumps(data, separators=(",", ":"), ensure_ascii=False)
    if out:
        with open(out, "w", encoding="utf-8") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
