// What the browser tests answer for the cloud API's host: the cross-origin
// headers its answers carry (the mock build calls it from the page's origin).
export const CLOUD_BASE = 'https://api.zelk.app/api/v1'

export const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': 'authorization, content-type, accept',
  'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE',
}
