#!/usr/bin/env python3
"""Writes the version 2 and version 3 workspace files the upgrade tests load.

Deterministic: the list documents and history tasks come from
data/documents.json (written once by tools/fixture_documents.cpp); every
other value is fixed here. Each file carries the older shapes its version
allowed: the escalation flag (version 2 only), the alarm words "strong" and
"regular", deadline keys, reminder plans, list colours kept beside the
document (version 2) and capability tokens.

Run from this folder:  python3 make_legacy_fixtures.py
"""
import copy
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "data")

with open(os.path.join(DATA, "documents.json"), encoding="utf-8") as f:
    SOURCE = json.load(f)
LISTS = SOURCE["lists"]
TASKS = SOURCE["tasks"]
A = LISTS["groceries"]["id"]
B = LISTS["work"]["id"]
C = LISTS["old"]["id"]
D = LISTS["replacement"]["id"]
SESSION = "0d6f3a2e-7c1b-4e59-8a4d-2b9c6e1f7a30"
CAPABILITY = "q0rM4v1gP8Yx2sKf7TjW3nHb6LcZ9uAe5RdQyXoNiUk"  # 43 characters
GRANT = {"task_id": "milk", "expected_due": 1767261600, "sequence": 1032, "at": 1767261600,
         "title": "Buy milk", "body": ""}


def legacy_task(name, version, alarm_word):
    """A history task in its older shape: escalation flag or old alarm word, plus deadlines."""
    task = copy.deepcopy(TASKS[name])
    if version == 2:
        del task["alarm"]
        task["escalate"] = True
    else:
        task["alarm"] = alarm_word
    task["deadline_at"] = task["due_at"] + 7200
    task["anchor_deadline"] = task["due_at"] + 7200
    return task


def saved_list(key, version, colour, visible=True, grants=None, capability=None):
    entry = {"id": LISTS[key]["id"], "document": LISTS[key]["document"]}
    if version == 2:
        entry["colour"] = colour
    entry["visible"] = visible
    entry["environment"] = "production"
    if capability is not None:
        entry["capability"] = capability
    entry["native_grants"] = grants if grants is not None else []
    return entry


def workspace(version):
    archived_bread = {"list_id": A, "task_id": "bread",
                      "completed_at": TASKS["bread_done"]["completed_at"] * 1000,
                      "order": TASKS["bread_done"]["completion_order"]}
    removed = {
        "list": saved_list("old", version, "#445566", capability=CAPABILITY),
        "position": 2,
        "was_active": False,
        "selected_draft": None,
        "accepted_transcripts": [],
        "custom_ranks": [[1, "gone-1"]],
        "archived_tasks": [],
    }
    undo = [
        [{"list_id": A, "before": legacy_task("milk", version, "strong"),
          "after": legacy_task("milk", version, "regular"), "custom_rank": 0}],
        {"list_id": C, "removed": removed,
         "replacement": saved_list("replacement", version, "#0f936a")},
        {"task_sort": "due", "custom_task_order": [{"list_id": A, "task_id": "milk"}]},
        {"archived_tasks": []},
    ]
    redo = [
        {"changes": [{"list_id": B, "before": legacy_task("report", version, "strong"), "after": None},
                     {"list_id": A, "before": None, "after": legacy_task("report", version, "regular")}],
         "targets": [{"list_id": B, "task_id": "report"}],
         "destination_list_id": A},
    ]
    root = {
        "version": version,
        "revision": 7,
        "environment": "production",
        "timezone": "Europe/London",
        "voice": {"enabled": True, "trigger": "Remind me to", "pause_ms": 1800, "voice_threshold": 0.01},
        "active_list_id": A,
        "week_start": 1,
        "single_key_shortcuts": True,
        "shake_undo": False,
        "custom_task_order": [{"list_id": A, "task_id": "milk"}, {"list_id": B, "task_id": "report"},
                              {"list_id": A, "task_id": "bread"}],
        "accepted_transcripts": [{"session_id": SESSION, "list_id": A, "draft_id": "note-1"}],
        "entry_preferences": {"recent_list_ids": [B, A], "alarm": "strong" if version == 2 else "regular",
                              "repeat": "daily"},
        "lists": [saved_list("groceries", version, "#aa3300", grants=[GRANT], capability=CAPABILITY),
                  saved_list("work", version, "#3366ff", visible=False)],
        "undo": undo,
        "redo": redo,
    }
    if version == 2:
        # Version 2 files wrote every key; version 3 leaves the defaulted ones out.
        root["account"] = {"accessGeneration": "", "localStatisticsDisabled": False, "pendingStatistics": None,
                           "identity": None, "pending": None, "attempt": None, "profile": None,
                           "directory": None, "links": {}}
        root["completion_sounds"] = False
        root["task_sort"] = "custom"
        root["archived_tasks"] = [archived_bread]
        root["selected_draft"] = [A, "note-1"]
    return root


def write(version):
    text = json.dumps(workspace(version), ensure_ascii=False, indent=1)
    if version == 3:
        # Older writers could repeat a key; the last one counts.
        text = text.replace('"week_start": 1,', '"week_start": 1,\n "week_start": 3,', 1)
    with open(os.path.join(DATA, "workspace_v%d.json" % version), "w", encoding="utf-8") as f:
        f.write(text + "\n")


if __name__ == "__main__":
    write(2)
    write(3)
