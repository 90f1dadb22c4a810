# The preview tree (mode 1) a client should show for a gen_scenario.py
# enterprise served by device_lists.py through the per-region device list
# (the platform's first interface version), worked out from the scenario
# alone:
#
#   jq -c -f expected_tree.jq scenario.json
#
# One row per item, sorted by path:
#   {"path": [ids from the top], "kind": 1 project | 2 region | 3 device,
#    "name", "online", "total"   (projects and regions with rows below them),
#    "current", "ids", "names"  (devices with a storage other than the cloud)}
# A path is made of project ids, then region ids from the root region down,
# then the device id. Absent values are null.
#
# What a region answers: every device placed in it, and every channel of a
# recorder (type exactly NETWORKVIDEORECORDER) placed in it, each with its
# own permission list (a device's is extend.permissionList). The preview
# tree shows those whose list holds 0 (preview), once per id. A region shows
# when a shown device lies in or below it; every project shows. The counts
# of a row are the devices below it (channels of a multi-sensor camera are
# not devices), online meaning deviceStatus 1. Storages of type 4 are the
# cloud and are not listed.

def recorder: .deviceType == "NETWORKVIDEORECORDER";

# Ids from the top of a parent chain down to `id`; a chain that loops or
# passes 64 links ends where it would repeat.
def chain($nodes; $parent; $id):
  def up($id; $seen):
    if $id == null or $id == "" or $nodes[$id] == null or ($seen | any(.[]; . == $id)) or ($seen | length) >= 64
    then $seen
    else up($nodes[$id][$parent]; $seen + [$id])
    end;
  up($id; []) | reverse;

. as $s
| ($s.regions | map({key: .regionId, value: .}) | from_entries) as $regions
| ($s.projects | map({key: .projectId, value: .}) | from_entries) as $projects
| def projectPath($pid): chain($projects; "parentId"; $pid);
  def regionPath($rid):
    chain($regions; "parentId"; $rid) as $c
    | projectPath($regions[$c[0]].projectId) + $c;
  def storageRow($id):
    (($s.storages[$id] // []) | map(select(.storageType != 4))) as $kept
    | if ($kept | length) == 0 then {current: null, ids: null, names: null}
      else {current: $kept[0].storageDevId, ids: ($kept | map(.storageDevId)),
            names: ($kept | map(.storageDevName))}
      end;

  ([ $s.devices[] as $d
     | ({id: $d.deviceIndex, name: $d.deviceName, region: $d.regionId, status: $d.deviceStatus,
         perms: ($d.extend.permissionList // [])},
        (if ($d | recorder) then ($d.extend.channelList // [])[]
           | {id: .deviceIndex, name: .deviceName, region: .regionId, status: .deviceStatus,
              perms: (.permissionList // [])}
         else empty end))
     | select(.perms | any(.[]; . == 0))
     | select($regions[.region] != null)
   ] | group_by(.id) | map(.[0])
     | map({path: (regionPath(.region) + [.id]), kind: 3, name, online: null, total: null,
            on: (.status == 1)} + storageRow(.id))) as $devices

| ([ $devices[].path | .[:-1] ] | unique) as $regionPaths
| ([ $regionPaths[] | . as $p | range(1; $p | length + 1) | $p[:.] ] | unique) as $containers
| ([ $devices[] | . as $d | range(1; $d.path | length) | {k: ($d.path[:.] | tojson), on: $d.on} ]
   | group_by(.k)
   | map({key: .[0].k, value: {total: length, online: (map(select(.on)) | length)}})
   | from_entries) as $counts
| ([ $containers[] | select(length > 1) | .[:-1] | tojson ] | unique) as $withChildContainers

| def counted($path):
    ($path | tojson) as $k
    | if $counts[$k] != null then $counts[$k]
      elif ($withChildContainers | any(.[]; . == $k)) then {total: 0, online: 0}
      else {total: null, online: null}
      end;

  ([ $s.projects[] | . as $p | projectPath($p.projectId) as $path
     | {path: $path, kind: 1, name: $p.projectName} + counted($path)
       + {current: null, ids: null, names: null} ]
   + [ $containers[] | . as $path | select($regions[$path[-1]] != null and ($projects[$path[-1]] == null))
       | {path: $path, kind: 2, name: $regions[$path[-1]].regionName} + counted($path)
         + {current: null, ids: null, names: null} ]
   + [ $devices[] | del(.on) ])
  | unique_by(.path)
  | sort_by(.path)
