-- Page names are unique within a binder, not over the whole catalogue.
CREATE TABLE pintables_new (
    id         TEXT NOT NULL PRIMARY KEY,
    binder_id  TEXT NOT NULL DEFAULT '',
    name       TEXT NOT NULL COLLATE NOCASE,
    comment    TEXT NOT NULL DEFAULT '',
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (binder_id, name)
);

INSERT INTO pintables_new (id, binder_id, name, comment, sort_order, created_at, updated_at)
SELECT id, binder_id, name, comment, sort_order, created_at, updated_at FROM pintables;

DROP TABLE pintables;

ALTER TABLE pintables_new RENAME TO pintables;
