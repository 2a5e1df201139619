import { useEffect, useState } from "react";
import { pingHost } from "./boot";

export function App({ viewer }: { viewer: boolean }) {
  const [ping, setPing] = useState("");
  useEffect(() => {
    let live = true;
    void pingHost().then((text) => live && setPing(text));
    return () => {
      live = false;
    };
  }, []);
  return (
    <div id={viewer ? "viewer-root" : "main-root"}>
      <h1>{viewer ? "Halvane Studio Viewer" : "Halvane Studio"}</h1>
      <p data-testid="ping">{ping}</p>
    </div>
  );
}
