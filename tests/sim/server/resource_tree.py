"""The business platform's resource tree: the account's enterprises, the
project tree, each project's region tree and the current-project call.
Answered from the same data as the device lists (the scenario's
"business"."device_lists", made by gen_scenario.py):

    {"enterprises": [{"enterpriseId", "enterpriseName", "projects",
                      "rootProjectId" (default: its first project)}],
     "projects": [{"projectId", "projectName", "enterpriseId",
                   "parentId" (default ""), "updateTime" (default "1")}],
     "regions":  [{"regionId", "parentId", "projectId", "regionName",
                   "updateTime" (default "1")}]}

getRootProjects answers the projects without a parent for {"projectId": ""}
or a null body, and the one project for {"projectId": id}. Every node carries
"hasChildren" (1 or 0) and "updateTime" as text; levels count from 1 at a
root. A body without the members a call needs is refused with the
bad-request code. Faults (wrong types, dropped replies, -82401) come from the
scenario's rules."""

ENTERPRISES = "/korrin/resource/v1/getEnterpriseList"
ROOT_PROJECTS = "/korrin/resource/v1/getRootProjects"
PROJECT_CHILDREN = "/korrin/resource/v1/getProjectChildren"
SET_CURRENT = "/korrin/resource/v1/setCurrentProject"
ROOT_REGIONS = "/korrin/resource/v1/getRootRegions"
REGION_CHILDREN = "/korrin/resource/v1/getRegionChildren"
PATHS = (ENTERPRISES, ROOT_PROJECTS, PROJECT_CHILDREN, SET_CURRENT, ROOT_REGIONS, REGION_CHILDREN)


def is_tree_path(path):
    return path in PATHS


class ResourceTree:
    def __init__(self, conf, codes):
        data = (conf or {}).get("device_lists") or {}
        self.codes = codes
        self.enterprises = data.get("enterprises", [])
        self.projects = {p["projectId"]: p for p in data.get("projects", [])}
        self.regions = {r["regionId"]: r for r in data.get("regions", [])}
        self.current = None

    def _kids(self, nodes, parent):
        return [n for n in nodes.values() if n.get("parentId", "") == parent]

    def _depth(self, nodes, node):
        depth, seen = 1, set()
        while node.get("parentId") and node["parentId"] in nodes and node["parentId"] not in seen:
            seen.add(node["parentId"])
            node = nodes[node["parentId"]]
            depth += 1
        return depth

    def _project(self, p, order):
        return {"projectId": p["projectId"], "projectName": p.get("projectName", ""),
                "parentId": p.get("parentId", ""), "projectLvl": self._depth(self.projects, p),
                "order": order, "hasChildren": 1 if self._kids(self.projects, p["projectId"]) else 0,
                "updateTime": str(p.get("updateTime", "1")), "createTime": "1"}

    def _region(self, r, order):
        return {"regionId": r["regionId"], "regionName": r.get("regionName", ""),
                "parentId": r.get("parentId", ""), "regionLevel": self._depth(self.regions, r),
                "order": order, "sysType": 0,
                "hasChildren": 1 if self._kids(self.regions, r["regionId"]) else 0,
                "updateTime": str(r.get("updateTime", "1"))}

    def _list(self, make, nodes):
        return {"error_code": 0, "result": [make(n, i) for i, n in enumerate(nodes)]}

    def _refuse(self, entry, member):
        entry["refused"] = member
        return {"error_code": self.codes["bad_request"], "msg": "needs " + member}

    def mutate(self, kind, node_id, update_time):
        """Raises "updateTime" of the node and of every ancestor (a region's
        project too), as the platform does when a subtree changes."""
        nodes = self.regions if kind == "region" else self.projects
        node = nodes.get(node_id)
        seen = set()
        while node is not None and node_id not in seen:
            seen.add(node_id)
            node["updateTime"] = str(update_time)
            node_id = node.get("parentId", "")
            last, node = node, nodes.get(node_id)
        if kind == "region" and seen:
            self.mutate("project", last.get("projectId", ""), update_time)
        return bool(seen)

    def handle(self, path, request, entry):
        if path == ENTERPRISES:
            result = []
            for e in self.enterprises:
                item = {k: v for k, v in e.items() if k != "projects"}
                if "rootProjectId" not in item and e.get("projects"):
                    item["rootProjectId"] = e["projects"][0]
                result.append(item)
            return {"error_code": 0, "result": result}
        if path == ROOT_PROJECTS:
            if request is None:
                return self._list(self._project, self._kids(self.projects, ""))
            if not isinstance(request, dict) or not isinstance(request.get("projectId"), str):
                return self._refuse(entry, "projectId")
            pid = request["projectId"]
            if pid == "":
                return self._list(self._project, self._kids(self.projects, ""))
            return self._list(self._project, [self.projects[pid]] if pid in self.projects else [])
        if not isinstance(request, dict):
            return self._refuse(entry, "body")
        if path == PROJECT_CHILDREN or path == SET_CURRENT:
            pid = request.get("projectId")
            if not isinstance(pid, str):
                return self._refuse(entry, "projectId")
            if path == SET_CURRENT:
                self.current = pid
                return {"error_code": 0}
            return self._list(self._project, self._kids(self.projects, pid))
        if path == ROOT_REGIONS:
            pid = request.get("projectId")
            if not isinstance(pid, str):
                return self._refuse(entry, "projectId")
            if request.get("sysType") != "0":
                return self._refuse(entry, "sysType")
            roots = [r for r in self._kids(self.regions, "") if r.get("projectId") == pid]
            return self._list(self._region, roots)
        rid = request.get("regionId")
        if not isinstance(rid, str):
            return self._refuse(entry, "regionId")
        return self._list(self._region, self._kids(self.regions, rid))
