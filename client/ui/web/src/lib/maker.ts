// The maker's web address: the phone application's landing page and the QR login and link paths
// hang below it.
export const MAKER_WEB_ORIGIN = 'https://quorvanta.com';

/** The campaign QR link shown when the server configures none. */
export const DEFAULT_PERSISTENT_QR = Object.freeze({ enabled: true, url: `${MAKER_WEB_ORIGIN}/app` });
