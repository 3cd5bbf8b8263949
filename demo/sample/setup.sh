#!/bin/sh
# Placeholder setup program of the demo payload: shows the folder it was given.
echo "Quorin demo setup: working folder is $1"
