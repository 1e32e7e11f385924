DELETE FROM trash_rules WHERE lower(action) = 'delete';
