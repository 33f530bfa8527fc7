#pragma once
// Import of the configuration of older releases: "config_datasources.json" and
// "config_datasets.json" beside the executable, read into the configuration database
// when its tables are empty and then renamed with the suffix ".bak".
//
// Each file goes in one transaction and is renamed only after the commit, so a file
// that cannot be read imports nothing and is offered again at the next start. Data
// sets imported in the same run as their data sources follow the data sources' new
// ids. Throws EConfigError naming the file and the element that failed.
void MigrateIfNeeded();
