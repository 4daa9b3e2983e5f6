// Keeps the support library non-empty before any stand-in server exists.
