CREATE TABLE hub_stagings (
    run_id         TEXT NOT NULL PRIMARY KEY,
    target_machine TEXT NOT NULL,
    storage_id     TEXT NOT NULL,
    created_at     TEXT NOT NULL
);
