#!/usr/bin/env python3
"""The microphone of the speech stories, and a close watch on a file.

feed_audio.py FIFO RAW BYTES_PER_SECOND FRAME_BYTES MARKS
    Writes RAW into FIFO (the infile of ALSA's file device) in steps of
    100 ms at a microphone's pace, then silence, until it is ended. Creates
    MARKS/opened once the device opened the pipe and MARKS/played once the
    whole file was written.
feed_audio.py --watch SETTINGS TEXT MARK
    Creates MARK as soon as the desktop settings file SETTINGS keeps a
    listening transcript TEXT.
"""
import json
import os
import sys
import time


def feed(fifo, raw, pace, frame, marks):
    data = open(raw, "rb").read()
    step = max(frame, pace // 10 // frame * frame)
    at = 0
    # A microphone stays plugged in: a capture that closes the device and a
    # later one that opens it again hear the rest.
    while True:
        out = open(fifo, "wb", buffering=0)  # waits for the device
        open(os.path.join(marks, "opened"), "w").close()
        due = time.monotonic()
        try:
            while True:
                out.write(data[at:at + step] if at < len(data) else bytes(step))
                if at < len(data):
                    at += step
                    if at >= len(data):
                        open(os.path.join(marks, "played"), "w").close()
                due += 0.1
                time.sleep(max(0.0, due - time.monotonic()))
        except OSError:
            pass  # the device closed its input
        try:
            out.close()
        except OSError:
            pass


def watch(settings, text, mark):
    while True:
        try:
            with open(settings) as f:
                kept = json.load(f).get("transcripts") or []
            if any(t.get("kind") == "listening" and t.get("transcript") == text for t in kept):
                open(mark, "w").close()
                return
        except (OSError, ValueError, AttributeError):
            pass
        time.sleep(0.01)


if __name__ == "__main__":
    if sys.argv[1] == "--watch":
        watch(*sys.argv[2:5])
    else:
        feed(sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
