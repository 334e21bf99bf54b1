# Install rules and the Debian packages (CPack); filled in by the packaging work.
