"""What the test peers share: scenario rules, request log, ready file."""
