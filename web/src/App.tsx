export function App({ viewer }: { viewer: boolean }) {
  return <div id={viewer ? "viewer-root" : "main-root"}>{viewer ? "Halvane Studio Viewer" : "Halvane Studio"}</div>;
}
