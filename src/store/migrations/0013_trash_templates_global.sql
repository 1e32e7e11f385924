CREATE TABLE trash_templates_global (
    id         TEXT NOT NULL PRIMARY KEY,
    name       TEXT NOT NULL COLLATE NOCASE,
    patterns   TEXT NOT NULL,
    exclude    TEXT NOT NULL DEFAULT '[]',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (name)
);

-- Of templates sharing a name the newest survives, ties going to the greatest id.
INSERT INTO trash_templates_global (id, name, patterns, exclude, created_at, updated_at)
SELECT t.id, t.name, t.patterns, t.exclude, t.created_at, t.updated_at
FROM trash_templates t
WHERE NOT EXISTS (
    SELECT 1 FROM trash_templates o
    WHERE lower(o.name) = lower(t.name)
      AND (o.updated_at > t.updated_at OR (o.updated_at = t.updated_at AND o.id > t.id))
);

DROP TABLE trash_templates;

ALTER TABLE trash_templates_global RENAME TO trash_templates;
