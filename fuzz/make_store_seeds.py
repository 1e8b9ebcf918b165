#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_store_open: small database files of each layout the store
meets when it opens a file. Small pages keep the seeds small. Run from the fuzz folder."""
import os
import sqlite3

HEADERS = """CREATE TABLE table_headers (id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE, field_type TEXT NOT NULL, display_order INTEGER NOT NULL,
    is_default BOOLEAN NOT NULL DEFAULT 0, is_system BOOLEAN NOT NULL DEFAULT 0,
    is_required BOOLEAN NOT NULL DEFAULT 0, show_in_stats BOOLEAN NOT NULL DEFAULT 0,
    is_visible BOOLEAN NOT NULL DEFAULT 1, use_in_filter BOOLEAN NOT NULL DEFAULT 0)"""
FIELDS = """CREATE TABLE cover_fields (id INTEGER PRIMARY KEY AUTOINCREMENT,
    cover_id INTEGER NOT NULL, header_id INTEGER NOT NULL, value TEXT,
    UNIQUE (cover_id, header_id))"""
COVERS = """CREATE TABLE covers (id INTEGER PRIMARY KEY AUTOINCREMENT, image_path TEXT,
    display_order INTEGER DEFAULT 0)"""


def store(name, statements):
    path = os.path.join("corpus", "store_open", name)
    if os.path.exists(path):
        os.remove(path)
    conn = sqlite3.connect(path)
    conn.execute("PRAGMA page_size = 512")
    for statement in statements:
        conn.execute(statement)
    conn.commit()
    conn.execute("VACUUM")
    conn.close()


store("current", [
    COVERS,
    "CREATE TABLE cover_states (id INTEGER PRIMARY KEY AUTOINCREMENT, cover_id INTEGER, "
    "state_type TEXT NOT NULL, quantity INTEGER NOT NULL DEFAULT 0)",
    HEADERS, FIELDS,
    "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)",
    "INSERT INTO covers (image_path, display_order) VALUES ('data/images/a.png', 0), (NULL, 3)",
    "INSERT INTO table_headers (name, field_type, display_order, is_system, is_required, "
    "show_in_stats) VALUES ('カバー名', 'text', 0, 1, 1, 0), ('使用中', 'number', 1, 0, 0, 1), "
    "('Photo', 'text', 2, 0, 0, 0)",
    "INSERT INTO cover_fields (cover_id, header_id, value) VALUES (1, 1, 'a'), (1, 2, '3'), "
    "(2, 2, ' 2.5 '), (2, 3, 'x')",
    "INSERT INTO settings VALUES ('header_width_カバー名', '150')",
])
store("old_covers", [
    "CREATE TABLE covers (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, image_path TEXT, "
    "display_order INTEGER DEFAULT 0)",
    "INSERT INTO covers (name, image_path, display_order) VALUES ('ひつじ', 'a.png', 0)",
])
store("version_1_0_1", [
    COVERS,
    "CREATE TABLE headers (id INTEGER PRIMARY KEY, name TEXT)",
    "INSERT INTO headers (name) VALUES ('メモ'), ('購入数量'), ('Image path')",
])
store("flagless_headers", [
    "CREATE TABLE table_headers (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL "
    "UNIQUE, field_type TEXT NOT NULL, display_order INTEGER NOT NULL)",
    "INSERT INTO table_headers (name, field_type, display_order) VALUES "
    "('カバー名', 'text', 0), ('合計', 'number', 5)",
])
store("duplicates", [
    COVERS, HEADERS,
    "CREATE TABLE cover_fields (id INTEGER PRIMARY KEY AUTOINCREMENT, cover_id INTEGER, "
    "header_id INTEGER, value TEXT)",
    "INSERT INTO covers (display_order) VALUES (0)",
    "INSERT INTO table_headers (name, field_type, display_order, show_in_stats) VALUES "
    "('使用中', 'number', 0, 1), ('日付', 'date', 1, 0)",
    "INSERT INTO cover_fields (cover_id, header_id, value) VALUES (1, 1, '2'), (1, 1, '5'), "
    "(1, 1, 'abc')",
])
open(os.path.join("corpus", "store_open", "empty"), "wb").close()
