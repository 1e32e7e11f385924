-- Some catalogues had the default binder seeded with the page's name.
UPDATE binders SET name = 'Основной' WHERE id = 'binder-default' AND name = 'Основная';
