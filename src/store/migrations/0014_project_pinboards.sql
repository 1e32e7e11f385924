CREATE TABLE pinboards (
    id         TEXT NOT NULL PRIMARY KEY,
    name       TEXT NOT NULL COLLATE NOCASE,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (name)
);

ALTER TABLE projects ADD COLUMN pinboard_id TEXT NOT NULL DEFAULT '';

ALTER TABLE projects ADD COLUMN sort_order INTEGER NOT NULL DEFAULT 0;

CREATE INDEX idx_projects_pinboard_order ON projects(pinboard_id, sort_order);
