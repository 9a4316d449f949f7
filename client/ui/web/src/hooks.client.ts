import type { HandleClientError } from '@sveltejs/kit';

// Unexpected router errors reach the console, and through it the program log.
export const handleError: HandleClientError = ({ error }) => {
  console.error(error);
};
