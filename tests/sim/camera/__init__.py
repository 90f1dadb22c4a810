"""The simulated camera and recorder."""
