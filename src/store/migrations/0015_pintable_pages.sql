CREATE TABLE pintables (
    id         TEXT NOT NULL PRIMARY KEY,
    name       TEXT NOT NULL COLLATE NOCASE,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (name)
);

INSERT INTO pintables (id, name, sort_order, created_at, updated_at)
VALUES ('pintable-default', 'Основная', 0,
        strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), strftime('%Y-%m-%dT%H:%M:%SZ', 'now'));

-- Every existing group lands on the default page.
ALTER TABLE pinboards ADD COLUMN pintable_id TEXT NOT NULL DEFAULT 'pintable-default';

CREATE INDEX idx_pinboards_pintable_order ON pinboards(pintable_id, sort_order);
