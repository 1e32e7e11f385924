CREATE TABLE binders (
    id         TEXT NOT NULL PRIMARY KEY,
    name       TEXT NOT NULL,
    comment    TEXT NOT NULL DEFAULT '',
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

ALTER TABLE pintables ADD COLUMN binder_id TEXT NOT NULL DEFAULT '';

INSERT INTO binders (id, name, comment, sort_order, created_at, updated_at)
VALUES ('binder-default', 'Основной', '', 0,
        strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));

UPDATE pintables SET binder_id = 'binder-default' WHERE binder_id = '';
