"""Pieces shared by the test peers: scenario rules, request log, ready file."""
