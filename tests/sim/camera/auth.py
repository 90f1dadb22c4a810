"""Who may talk to the device over HTTP.

A request names its login token in the path ("/stok=<token>/ds"); a request
to "/" carries none. Until the device learns to log clients in, it knows a
fixed set of tokens from its scenario:

    "auth": {"tokens": ["sim-token"], "require_token": false}

A request with a token the device does not know is refused with the
not-logged-in code; a request without one is refused only when the scenario
requires a token. Login requests ({"method": "do", "login": ...}) are never
refused here: they are how a client gets a token.
"""

DEFAULT_TOKEN = "sim-token"
NOT_LOGGED_IN = -40401


class DeviceAuth:
    def __init__(self, spec=None, extra_tokens=(), require_token=None):
        spec = spec or {}
        self.tokens = set(spec.get("tokens", [DEFAULT_TOKEN])) | set(extra_tokens)
        self.require_token = bool(spec.get("require_token", False)) if require_token is None \
            else require_token
        self.refusal_code = int(spec.get("not_logged_in_code", NOT_LOGGED_IN))

    @staticmethod
    def is_login(request):
        return isinstance(request, dict) and request.get("method") == "do" and "login" in request

    def check(self, token):
        """0 when a request with this token (None: no token) may go on, else
        the code to refuse it with."""
        if token is None:
            return self.refusal_code if self.require_token else 0
        return 0 if token in self.tokens else self.refusal_code
