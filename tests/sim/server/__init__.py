"""The simulated consumer cloud, business cloud and management server."""
