"""The cloud's relay master: which relay server a client's relay stream
goes to, and whether the device must still be asked to push there.

    POST /biz/relayMaster/v1/getRelayServerKey
        {"deviceId", "clientUUID", "clientType", "channelId", "type"?, ...}
      -> {"error_code": 0, "result": {"relayServer", "relaysPort", "cookie",
                                      "isRequestRelayRequired" [, "relayIp"]}}

Scenario "relay_master" (all optional):
    {"answers": [{"relayServer": "localhost", "relaysPort": 443, "cookie": "ck%3D1",
                  "isRequestRelayRequired": true, "relayIp": "10.0.0.9"}, ...]}
Each request takes the next answer (the last repeats); a member given as
null is left out, so that a test can send a wrong or missing member. A body
without a string "deviceId" and "clientUUID" or an integer "channelId" is
refused with "bad_request". The request is let in by a token in its query
(token, bizToken, sharerToken, sharerBizToken, trusteeAppToken or
trusteeBizToken, as the business cloud takes them); without one it is
refused with "no_token" (-82403), which the log's "token" entry explains.
"""

from server.cloud_common import Refusal

RELAY_MASTER_PATH = "/biz/relayMaster/v1/getRelayServerKey"
TOKEN_KEYS = ("token", "bizToken", "sharerToken", "sharerBizToken", "trusteeAppToken",
              "trusteeBizToken")
NO_TOKEN = -82403
DEFAULT_ANSWER = {"relayServer": "localhost", "relaysPort": 443, "cookie": "ck%3D1",
                  "isRequestRelayRequired": True}


def is_relay_master_path(path):
    return path == RELAY_MASTER_PATH


class RelayMaster:
    def __init__(self, conf, codes):
        conf = conf or {}
        self.answers = list(conf.get("answers", [])) or [DEFAULT_ANSWER]
        self.codes = codes

    def authenticate(self, query, entry):
        given = [key for key in TOKEN_KEYS if query.get(key)]
        entry["token"] = {"keys": given}
        return 0 if given else self.codes.get("no_token", NO_TOKEN)

    def handle(self, request, entry):
        if not isinstance(request, dict) or not isinstance(request.get("deviceId"), str) \
                or not isinstance(request.get("clientUUID"), str) \
                or type(request.get("channelId")) is not int:
            raise Refusal(self.codes["bad_request"], "needs deviceId, clientUUID and channelId")
        answer = self.answers.pop(0) if len(self.answers) > 1 else self.answers[0]
        result = dict(DEFAULT_ANSWER)
        result.update(answer)
        result = {k: v for k, v in result.items() if v is not None}
        entry["relay_master"] = {"device": request["deviceId"], "type": request.get("type")}
        return {"error_code": 0, "result": result}
