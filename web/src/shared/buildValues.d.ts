// Values the build writes into the page scripts (vite.config.ts `define`).

/** The maker's service origin (https, no path), from QUENDLE_SERVICE_ORIGIN. */
declare const __QUENDLE_SERVICE_ORIGIN__: string;
/** The maker's web site origin (https, no path), from QUENDLE_WEBSITE_ORIGIN. */
declare const __QUENDLE_WEBSITE_ORIGIN__: string;
