// Keeps every library target non-empty while its folder fills up.
