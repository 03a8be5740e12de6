// Owner of the test programs' precompiled header; its main is the test main.
