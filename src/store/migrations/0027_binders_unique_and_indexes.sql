-- Binder names become unique without regard to case: each later namesake gets " (N)" with
-- its row number, repeated until the name is free, since a taken name would keep the
-- unique index below from ever being built.
WITH RECURSIVE
dups(rid, base) AS (
    SELECT b.rowid, b.name FROM binders b
    WHERE EXISTS (
        SELECT 1 FROM binders o WHERE o.name = b.name COLLATE NOCASE AND o.rowid < b.rowid)
),
candidates(rid, name) AS (
    SELECT rid, base || ' (' || rid || ')' FROM dups
    UNION ALL
    SELECT c.rid, c.name || ' (' || c.rid || ')' FROM candidates c
    WHERE EXISTS (SELECT 1 FROM binders o WHERE o.name = c.name COLLATE NOCASE)
)
UPDATE binders
SET name = (
    SELECT c.name FROM candidates c
    WHERE c.rid = binders.rowid
      AND NOT EXISTS (SELECT 1 FROM binders o WHERE o.name = c.name COLLATE NOCASE))
WHERE rowid IN (SELECT rid FROM dups);

CREATE UNIQUE INDEX IF NOT EXISTS idx_binders_name_unique ON binders(name COLLATE NOCASE);

CREATE INDEX IF NOT EXISTS idx_pintables_binder_order ON pintables(binder_id, sort_order);
