import { useEffect, useRef } from "react";

// A reference that is true while the component is mounted: work that ends after it went away
// checks it and leaves the state alone.
export function useMounted() {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}
